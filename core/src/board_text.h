#pragma once
// Readings of stored and received board texts shared by verification, the
// store and the view.
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "sorvane/core/board.h"

namespace sorvane::board_text {

// The text as one JSON object (depth at most 128), or none.
std::optional<OrderedJson> read_object(std::string_view text);

// The post form of a parsed record: texts clipped, options cut, photo decoded.
PostFields read_post_fields(const OrderedJson& post);

inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace sorvane::board_text
