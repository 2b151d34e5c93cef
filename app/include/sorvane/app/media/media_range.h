#pragma once
// The pure rules of the window's media scheme: which byte range a Range
// header asks of a file, which content type a stored media message is served
// with, and which id a request path names. Free of files, locks and clocks,
// so the fuzz target links them alone. Any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane {

// An inclusive byte range inside a file: first <= last < length.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool operator==(const ByteRange&) const = default;
};

// The first range of a "bytes=" header value, clamped to the file: "a-b",
// "a-" and "-n" (the last n bytes), numbers decimal with an optional '+'.
// None when the value cannot be used or asks for nothing inside the file
// (a file of length 0 never has a range).
std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t length);

// Whether a Range value may be read at all: only printable ASCII and tabs.
// Any other byte makes the header count as absent.
bool range_value_usable(std::string_view value);

// The id a request path names: the query cut off, every leading '/' removed.
// None unless it is 1 to 32 digits and lower-case ASCII letters.
std::optional<std::string> media_request_id(std::string_view path);

// "audio/ogg" for a voice note; for a photo its announced mime when that is a
// plain "image/..." type other than SVG (which could run script); else
// "application/octet-stream".
std::string media_content_type(std::string_view kind, std::string_view mime);

}  // namespace sorvane
