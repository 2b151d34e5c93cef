/*
 * Cleans and classifies file names. without_format_characters repairs invalid UTF-8 and then drops
 * a fixed set of invisible code points. safe_file_name builds on it to replace control and path
 * characters, trim dots and spaces and avoid device names. clip_file_name_units shortens a name in
 * UTF-16 units while keeping a short extension. is_risky_name and mime_for_name both key on the
 * lower-cased text after the last dot, looked up in fixed tables.
 */
#include "sorvane/core/media_names.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "sorvane/core/json_read.h"
#include "sorvane/core/meta.h"

namespace sorvane {

namespace {

constexpr const char* kOctetStream = "application/octet-stream";

// Lower-case extensions that is_risky_name flags, compared whole, so "js" does not match "json".
constexpr std::array<std::string_view, 41> kRiskyExtensions{
    "js",      "sh",      "py",       "pl",       "rb",       "exe",  "com",  "bat",  "cmd",  "msi",  "msp",
    "scr",     "pif",     "cpl",      "dll",      "ps1",      "vbs",  "vbe",  "jse",  "wsf",  "wsh",  "hta",
    "lnk",     "url",     "reg",      "jar",      "zsh",      "app",  "run",  "deb",  "rpm",  "pkg",  "dmg",
    "psm1",    "bash",    "scpt",     "command",  "desktop",  "appimage", "terminal", "workflow"};

// Scanned in order by mime_for_name; several extensions may share one type, and anything absent
// maps to kOctetStream.
constexpr std::array<std::pair<std::string_view, const char*>, 37> kMimeTypes{{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"heic", "image/heic"},
    {"bmp", "image/bmp"},
    {"svg", "image/svg+xml"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"md", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"json", "application/json"},
    {"zip", "application/zip"},
    {"rar", "application/vnd.rar"},
    {"gz", "application/gzip"},
    {"7z", "application/x-7z-compressed"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"apk", "application/vnd.android.package-archive"},
}};

// ASCII-only case mapping, so the non-ASCII bytes of UTF-8 pass through unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The text after the last "." lower-cased in ASCII; none without a ".".
std::optional<std::string> extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), ascii_lower);
  return ext;
}

bool is_reserved_device(std::string_view name) {
  // The stem ends at the first dot, so "con.tar.gz" and "Con" both match; any fourth character
  // after COM or LPT counts, as in "COM1" or "LPT9".
  std::string stem(name.substr(0, name.find('.')));
  std::transform(stem.begin(), stem.end(), stem.begin(), ascii_upper);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT"));
}

// The code point starting at text[i] of valid UTF-8, and its length in bytes.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F); };
  // Lead bytes below 0xE0 start two-byte sequences, below 0xF0 three, otherwise four; when too few
  // bytes remain, U+FFFD covers the rest of the text, which ends the caller's loop.
  if (b < 0x80) return {b, 1};
  if (b < 0xE0 && i + 1 < text.size()) return {(static_cast<char32_t>(b & 0x1F) << 6) | cont(1), 2};
  if (b < 0xF0 && i + 2 < text.size())
    return {(static_cast<char32_t>(b & 0x0F) << 12) | (cont(1) << 6) | cont(2), 3};
  if (i + 3 < text.size())
    return {(static_cast<char32_t>(b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3), 4};
  return {0xFFFD, text.size() - i};
}

// A fixed list of code points and ranges that without_format_characters removes; every other
// character is kept.
bool is_invisible_format(char32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || c == 0x200B || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
         (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

// Longer than this after the last "." is no file type worth keeping.
constexpr std::size_t kMaxKeptExtensionUnits = 16;

}  // namespace

std::string without_format_characters(std::string_view name) {
  // Repairing first lets decode_at assume valid UTF-8 and step over whole characters.
  const std::string text = utf8_with_replacement(name);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = decode_at(text, i);
    if (!is_invisible_format(c)) out.append(text, i, length);
    i += length;
  }
  return out;
}

// Example with limit 10: "abcdefghijk.pdf" is 15 units and the extension ".pdf" is 4, so the stem
// is cut to 6 units and the result is "abcdef.pdf".
std::string clip_file_name_units(std::string_view name, std::size_t limit) {
  if (utf16_length(name) <= limit) return std::string(name);
  const std::size_t dot = name.rfind('.');
  // With no dot, or a leading dot that is the only one as in ".profile", there is no stem to
  // shorten, so the whole name is cut.
  if (dot == std::string_view::npos || dot == 0) return clip_utf16(name, limit);
  const std::string_view extension = name.substr(dot);
  const std::size_t extension_units = utf16_length(extension);
  // An extension over 16 units, or one that alone would fill the limit, is cut along with the name
  // instead of kept.
  if (extension_units > kMaxKeptExtensionUnits || extension_units >= limit) return clip_utf16(name, limit);
  return clip_utf16(name.substr(0, dot), limit - extension_units) + std::string(extension);
}

bool is_risky_name(std::string_view name) {
  auto ext = extension(name);
  // No dot or a trailing dot gives no type to judge, so such names count as risky; only the last
  // extension is checked, so "a.exe.txt" is not.
  if (!ext || ext->empty()) return true;
  return std::find(kRiskyExtensions.begin(), kRiskyExtensions.end(), *ext) != kRiskyExtensions.end();
}

// Case-insensitive through extension: "SCAN.PDF" gives "application/pdf", while no dot or an
// unlisted extension gives kOctetStream.
const char* mime_for_name(std::string_view name) {
  auto ext = extension(name);
  if (!ext) return kOctetStream;
  for (const auto& [e, mime] : kMimeTypes)
    if (e == *ext) return mime;
  return kOctetStream;
}

std::string safe_file_name(std::string_view name) {
  const std::string text = without_format_characters(name);
  std::string replaced;
  replaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      replaced += '_';
      ++i;
    } else if (b < 0x20 || b == 0x7F || std::string_view("\"*/:<>?\\|").find(text[i]) != std::string_view::npos) {
      replaced += '_';
    } else {
      replaced += text[i];
    }
  }
  // For example "..x.." becomes "x", and a name made only of dots becomes empty.
  std::string_view rest = trim_unicode(replaced);
  while (rest.starts_with('.')) rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == '.' || rest.back() == ' ')) rest.remove_suffix(1);
  // A name that was all dots, spaces or removed characters falls back to "file".
  if (rest.empty()) return "file";
  // Prefixing keeps the whole name, so "con.txt" becomes "file_con.txt".
  if (is_reserved_device(rest)) return "file_" + std::string(rest);
  return std::string(rest);
}

bool is_media_kind(std::string_view kind) { return kind == "file" || kind == "image" || kind == "voice"; }

}  // namespace sorvane
