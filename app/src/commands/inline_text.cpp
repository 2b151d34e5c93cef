// The text rules of search.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "sorvane/app/commands/inline_bodies.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

std::string search_query(std::string_view q) { return clip_chars(trim_unicode(q), kSearchQueryChars); }

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string search_like_pattern(std::string_view text) {
  // One pass gives the same as the three replacements in turn: each
  // replacement adds only backslashes, which the later ones leave alone.
  std::string out = "%";
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

std::string search_hit_body(std::string_view body) {
  // A line feed is one character either way, so clipping first gives the same text.
  std::string line(first_scalars(body, kSearchHitChars));
  for (char& c : line)
    if (c == '\n') c = ' ';
  return line;
}

}  // namespace sorvane
