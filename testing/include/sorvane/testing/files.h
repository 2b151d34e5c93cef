#pragma once
// Whole-file reads and writes for tests: no error reporting, a missing file
// reads as empty.
#include <filesystem>
#include <string>
#include <string_view>

#include "sorvane/core/bytes.h"

namespace sorvane {

std::string read_file(const std::filesystem::path& p);
Bytes read_bytes(const std::filesystem::path& p);
// Creates or truncates the file.
void write_file(const std::filesystem::path& p, std::string_view text);
void write_file(const std::filesystem::path& p, ByteView bytes);

}  // namespace sorvane
