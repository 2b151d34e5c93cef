#pragma once
// Base64 in both alphabets with a strict decoder: only the alphabet's
// characters, no white space, padding as the rules say, and (unless allowed)
// zero unused bits in the last character, so each byte string has exactly one
// accepted text.
#include <optional>
#include <string>
#include <string_view>

#include "sorvane/core/bytes.h"

namespace sorvane {

enum class Base64Alphabet { Standard, UrlSafe };  // "+/" or "-_"
enum class Base64Padding {
  Required,   // the canonical number of "=" (0, 1 or 2)
  Optional,   // none, or the canonical number
  Forbidden,  // never any "="
};

struct Base64Rules {
  Base64Alphabet alphabet = Base64Alphabet::Standard;
  Base64Padding padding = Base64Padding::Required;
  bool allow_nonzero_trailing_bits = false;
};

std::string base64_encode(ByteView bytes, Base64Alphabet alphabet = Base64Alphabet::Standard, bool pad = true);
// Standard alphabet, canonical padding, zero trailing bits unless the rules say otherwise.
std::optional<Bytes> base64_decode(std::string_view text, const Base64Rules& rules = {});

}  // namespace sorvane
