#pragma once
// The operating system's random source. Its failure stops the program, since
// every key and id depends on it.
#include <cstdint>
#include <functional>
#include <span>

#include "sorvane/core/bytes.h"

namespace sorvane {

inline constexpr const char* kRandomUnavailable = "the OS random source is unavailable";

// Fills the buffer from getrandom(), falling back to /dev/urandom; both failing
// aborts the process with kRandomUnavailable.
void os_random_fill(std::span<std::uint8_t> out);
Bytes os_random_bytes(std::size_t n);
std::uint64_t os_random_u64();

// Fills the buffer with random bytes. Engines and key makers take one, so that
// production passes os_random_fill and tests feed fixed or seeded bytes.
using RandomFill = std::function<void(std::span<std::uint8_t>)>;

}  // namespace sorvane
