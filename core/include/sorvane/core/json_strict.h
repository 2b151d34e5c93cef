#pragma once
// The reader of JSON state files and signed records that must notice what a
// plain parse hides: a key given twice in one object, and nesting deeper than
// a limit. Pure; any thread.
//
// The text rules are those of parse_json_value: exactly one value, JSON white
// space (space, tab, line feed, carriage return) around it and nothing else,
// no byte-order mark, strings in valid UTF-8.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/json_read.h"

namespace sorvane {

// Arrays and objects nested deeper than this do not read.
inline constexpr std::size_t kMaxJsonDepth = 128;

// What a key given twice in one object leaves there.
enum class JsonRepeats {
  // One member, at the place of its first appearance, holding the later value
  // (as parse_json_value reads it).
  KeepLast,
  // Every member as written, in order, for readers that must judge each value
  // a repeated key held. Look such objects up by walking their members: find()
  // and operator[] see only the first.
  KeepEach,
};

struct StrictJson {
  OrderedJson value;
  // JSON Pointers (RFC 6901) of the objects in which some key appeared more
  // than once, each listed once, in the order the repeats were met; "" is the
  // top value. A pointer names a place in the text, so an object that was
  // itself replaced by a later value of a repeated key is still listed.
  std::vector<std::string> repeated;

  bool repeated_at(std::string_view pointer) const;
};

// None when the text breaks the rules above or nests more than max_depth arrays
// and objects (max_depth of them still read).
std::optional<StrictJson> read_strict_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth,
                                           JsonRepeats repeats = JsonRepeats::KeepLast);

// The JSON Pointer of an array element or object member below `parent`.
std::string json_pointer_index(std::string_view parent, std::size_t index);
std::string json_pointer_key(std::string_view parent, std::string_view key);

}  // namespace sorvane
