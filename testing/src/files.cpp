/*
 * Reads and writes whole files in binary mode, as text or as bytes. A file that cannot be opened
 * reads back as empty, and each write truncates the file first.
 */
#include "sorvane/testing/files.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace sorvane {

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Bytes read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

void write_file(const std::filesystem::path& p, ByteView bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  // `ByteView` data is written as raw chars, with no text translation.
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace sorvane
