/*
 * Reads HTTP Range header values and request paths for the media scheme, and picks the
 * Content-Type a media reply may claim. Numbers are parsed by hand so signs, spaces and overflow
 * are refused rather than guessed. An SVG image type is never passed through, whatever its case or
 * parameters.
 */
#include "sorvane/app/media/media_range.h"

#include <algorithm>
#include <limits>

namespace sorvane {

namespace {

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  const auto end = s.find_last_not_of(kSpace);
  // "  bytes=0-9 \r" becomes "bytes=0-9"; an all-space value becomes empty.
  return s.substr(begin, end - begin + 1);
}

// A decimal unsigned 64-bit number with an optional leading '+'.
std::optional<std::uint64_t> range_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // value*10+digit fits only if value <= (max-digit)/10, so "18446744073709551615" is taken and
    // "18446744073709551616" is refused.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Media types ignore case and may carry parameters: "image/SVG+XML" and
// "image/svg+xml;charset=utf-8" are SVG to a web view as much as the plain
// form, and SVG can carry script.
bool names_svg(std::string_view mime) {
  constexpr std::string_view kSvg = "image/svg+xml";
  // Parameters after ';' are cut off before the compare, so "image/svg+xml;charset=utf-8" is
  // checked as "image/svg+xml".
  mime = mime.substr(0, mime.find(';'));
  if (mime.size() != kSvg.size()) return false;
  for (std::size_t i = 0; i < mime.size(); ++i) {
    char c = mime[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kSvg[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<ByteRange> parse_range(std::string_view value, std::uint64_t length) {
  constexpr std::string_view kUnit = "bytes=";
  std::string_view text = trim_ascii(value);
  if (!text.starts_with(kUnit)) return std::nullopt;
  text.remove_prefix(kUnit.size());
  // Only the first range counts; a page asking for several gets that one.
  text = trim_ascii(text.substr(0, text.find(',')));
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view start_text = text.substr(0, dash);
  const std::string_view end_text = text.substr(dash + 1);

  ByteRange range;
  // The suffix form "-n" asks for the last n bytes: "-500" on 1000 bytes gives 500..999, and
  // "-2000" starts at 0. "-0" gives first 1000 and last 999, which the check below refuses.
  if (start_text.empty()) {
    const auto n = range_number(end_text);
    if (!n) return std::nullopt;
    range.first = *n > length ? 0 : length - *n;
    range.last = length - 1;  // wraps for an empty file, refused below
  } else {
    const auto a = range_number(start_text);
    if (!a) return std::nullopt;
    range.first = *a;
    if (end_text.empty()) {
      // An open end such as "100-" runs to the last byte.
      range.last = length - 1;
    } else {
      const auto b = range_number(end_text);
      if (!b) return std::nullopt;
      // An end past the file is clamped: "0-5000" on 1000 bytes gives 0..999.
      range.last = length == 0 ? 0 : std::min(*b, length - 1);
    }
  }
  // An empty file is always refused, as is a backward range like "500-100" or a start past the end
  // such as "2000-" on 1000 bytes.
  if (length == 0 || range.first > range.last) return std::nullopt;
  return range;
}

bool range_value_usable(std::string_view value) {
  for (unsigned char c : value) {
    // Only tab and printable ASCII are allowed; any control or non-ASCII byte makes the whole
    // header ignored.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string> media_request_id(std::string_view path) {
  // "/abc123?x=1" becomes "abc123". "/", "" or "?x" leave nothing past the slashes and give none.
  path = path.substr(0, path.find('?'));
  const auto begin = path.find_first_not_of('/');
  if (begin == std::string_view::npos) return std::nullopt;
  path.remove_prefix(begin);
  // At most 32 characters, each a digit or a lowercase ASCII letter, so the id cannot carry a
  // separator or a dot into a file path.
  if (path.size() > 32) return std::nullopt;
  for (char c : path) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  }
  return std::string(path);
}

std::string media_content_type(std::string_view kind, std::string_view mime) {
  // Voice is always labelled audio/ogg, whatever mime the metadata claims.
  if (kind == "voice") return "audio/ogg";
  if (kind == "image" && mime.size() >= 6 && mime.starts_with("image/") && !names_svg(mime)) {
    bool plain = true;
    // A mime with a space, a control or a non-ASCII byte falls back to octet-stream, so it cannot
    // break the header line.
    for (unsigned char c : mime) plain = plain && c >= 0x21 && c <= 0x7E;
    if (plain) return std::string(mime);
  }
  return "application/octet-stream";
}

}  // namespace sorvane
