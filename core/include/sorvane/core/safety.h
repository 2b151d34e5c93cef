#pragma once
// The safety code: six emoji that two people compare to check that their
// devices hold each other's real X25519 keys. The same on both sides.
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/crypto.h"

namespace sorvane {

inline constexpr std::string_view kSafetyLabel = "sorvane-safety";

// Six entries of kSafetyAlphabet, in digest order; symmetric in its arguments.
std::vector<std::string> safety_code(const Key32& a, const Key32& b);

// 64 lower-case hex characters.
std::string key_hex(const Key32& key);

}  // namespace sorvane
