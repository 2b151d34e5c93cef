#pragma once
// The typed readers of a command's arguments. A call's arguments are the
// members of one JSON object, each read by its key; members no command reads
// are ignored and their order does not matter. A reader answers the value or
// the text the call is rejected with:
//   - the page sent bytes instead of an object:
//       "command {name} expected a value for key {key} but the IPC call used a bytes payload"
//   - the key is absent (or the payload is no object), except for an
//     optional string: "command {name} missing required key {key}"
//   - the value does not convert:
//       "invalid args `{key}` for command `{name}`: {what was found and expected}"
// Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/messenger/profile.h"
#include "sorvane/core/json_read.h"
#include "sorvane/core/result.h"
#include "sorvane/platform/shell.h"

namespace sorvane {

// A JSON string.
Result<std::string> arg_string(const CommandCall& call, std::string_view key);
// A JSON string; null or an absent key give none.
Result<std::optional<std::string>> arg_optional_string(const CommandCall& call, std::string_view key);
// true or false.
Result<bool> arg_bool(const CommandCall& call, std::string_view key);
// A number written as an integer within the signed 64-bit range (1.0, 1e3
// and integers above the range fail).
Result<std::int64_t> arg_integer(const CommandCall& call, std::string_view key);
// An array of strings, possibly empty.
Result<std::vector<std::string>> arg_strings(const CommandCall& call, std::string_view key);
// The profile: an object with the members name, emoji, color (an integer as
// above), status, gender, interests (strings) and visible (a boolean) in any
// order, other members ignored; or an array of exactly those seven values
// in that order.
Result<CardFields> arg_profile(const CommandCall& call, std::string_view key);
// Any JSON value, null included; the key must be present.
Result<OrderedJson> arg_any(const CommandCall& call, std::string_view key);

// The reader of each argument type, by the type a command body takes.
template <class T>
struct ArgReader;
template <>
struct ArgReader<std::string> {
  static Result<std::string> read(const CommandCall& c, std::string_view k) { return arg_string(c, k); }
};
template <>
struct ArgReader<std::optional<std::string>> {
  static Result<std::optional<std::string>> read(const CommandCall& c, std::string_view k) {
    return arg_optional_string(c, k);
  }
};
template <>
struct ArgReader<bool> {
  static Result<bool> read(const CommandCall& c, std::string_view k) { return arg_bool(c, k); }
};
template <>
struct ArgReader<std::int64_t> {
  static Result<std::int64_t> read(const CommandCall& c, std::string_view k) { return arg_integer(c, k); }
};
template <>
struct ArgReader<std::vector<std::string>> {
  static Result<std::vector<std::string>> read(const CommandCall& c, std::string_view k) { return arg_strings(c, k); }
};
template <>
struct ArgReader<CardFields> {
  static Result<CardFields> read(const CommandCall& c, std::string_view k) { return arg_profile(c, k); }
};
template <>
struct ArgReader<OrderedJson> {
  static Result<OrderedJson> read(const CommandCall& c, std::string_view k) { return arg_any(c, k); }
};

}  // namespace sorvane
