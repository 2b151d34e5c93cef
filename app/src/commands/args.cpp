/*
 * Reads typed command arguments out of the JSON payload of a CommandCall. Each public arg_
 * function finds the member under a key, then applies a converter that fills a value and returns
 * either nothing or a description of the mismatch. The shared required template wraps that
 * description in an "invalid args" text naming the key and the command. A bytes payload, an absent
 * key and a mismatch each yield a different error text. A profile is accepted either as a map
 * holding all seven fields or as a seven-element array in the fixed field order.
 */
#include "sorvane/app/commands/args.h"

#include <array>
#include <limits>

namespace sorvane {

namespace {

using nlohmann::json;

// The indent of -1 gives compact text, and the replace handler substitutes invalid UTF-8 instead
// of throwing while the message is being built.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// What a value is, for a mismatch's description.
std::string found(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    // A boolean is shown with its value, for example boolean `true`.
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + dump(v) + "`";
    case json::value_t::number_float: return "floating point `" + dump(v) + "`";
    // dump adds the JSON quotes, so "abc" is described as string "abc".
    case json::value_t::string: return "string " + dump(v);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    // Covers the remaining value types, such as binary.
    default: return "a value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  // For example, 5 given where text is wanted gives "invalid type: integer `5`, expected a
  // string".
  return "invalid type: " + found(v) + ", expected " + std::string(expected);
}

// Each converter answers the description of a mismatch, or nothing.
using Mismatch = std::optional<std::string>;

Mismatch to_text(const json& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

Mismatch to_bool(const json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

Mismatch to_integer(const json& v, std::int64_t& out) {
  // The unsigned case must come first: nlohmann's is_number_integer is also true for unsigned
  // values, which would bypass the range check. For example, 9223372036854775808 gives "invalid
  // value: integer `9223372036854775808`, expected i64".
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return "invalid value: " + found(v) + ", expected i64";
    out = static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return std::nullopt;
  }
  // A decimal point or an exponent makes the parser give a float, which is never an integer here.
  return invalid_type(v, "i64");
}

Mismatch to_strings(const json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  // On a bad item, out keeps the strings read before it; required discards the value on any
  // mismatch.
  out.clear();
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) return invalid_type(item, "a string");
    out.push_back(item.get<std::string>());
  }
  return std::nullopt;
}

// This order is both the order in which a map's fields are looked up and the order of positions in
// an array, and the case numbers in profile_member follow it.
constexpr std::array<const char*, 7> kProfileMembers = {"name",   "emoji",     "color",  "status",
                                                       "gender", "interests", "visible"};

Mismatch profile_member(std::size_t i, const json& v, CardFields& p) {
  switch (i) {
    case 0: return to_text(v, p.name);
    case 1: return to_text(v, p.emoji);
    case 2: return to_integer(v, p.color);
    case 3: return to_text(v, p.status);
    case 4: return to_text(v, p.gender);
    case 5: return to_strings(v, p.interests);
    // Index 6, the last entry, is visible.
    default: return to_bool(v, p.visible);
  }
}

Mismatch to_profile(const json& v, CardFields& p) {
  if (v.is_object()) {
    for (std::size_t i = 0; i < kProfileMembers.size(); ++i) {
      auto it = v.find(kProfileMembers[i]);
      // Only the first absent field, in the order above, is reported. Members with other names are
      // ignored.
      if (it == v.end()) return std::string("missing field `") + kProfileMembers[i] + "`";
      // Fields are written into p as they are read, so a failure leaves the earlier ones set.
      if (auto bad = profile_member(i, *it, p)) return bad;
    }
    return std::nullopt;
  }
  if (v.is_array()) {
    if (v.size() != kProfileMembers.size())
      return "invalid length " + std::to_string(v.size()) + ", expected struct CardFields with 7 elements";
    for (std::size_t i = 0; i < kProfileMembers.size(); ++i)
      if (auto bad = profile_member(i, v[i], p)) return bad;
    return std::nullopt;
  }
  return invalid_type(v, "struct CardFields");
}

std::string bytes_payload(const CommandCall& call, std::string_view key) {
  return "command " + call.name + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

std::string missing_key(const CommandCall& call, std::string_view key) {
  return "command " + call.name + " missing required key " + std::string(key);
}

std::string invalid_args(const CommandCall& call, std::string_view key, const std::string& what) {
  return "invalid args `" + std::string(key) + "` for command `" + call.name + "`: " + what;
}

// The member under `key`: null when absent; the failure text for a bytes payload.
Result<const json*> member(const CommandCall& call, std::string_view key) {
  // The bytes check comes first, so a raw call reports the bytes payload even for a key it could
  // not have held.
  if (call.raw) return Error{bytes_payload(call, key)};
  // A payload that is not an object is treated as having no members, which turns into a missing
  // key, or into an empty optional for arg_optional_string.
  if (!call.payload.is_object()) return static_cast<const json*>(nullptr);
  auto it = call.payload.find(key);
  if (it == call.payload.end()) return static_cast<const json*>(nullptr);
  return &*it;
}

// Reads a required member with one converter.
template <class T, class Convert>
Result<T> required(const CommandCall& call, std::string_view key, Convert convert) {
  auto m = member(call, key);
  if (!m) return Error{m.error()};
  // Only an absent key counts as missing. A key present with JSON null reaches the converter,
  // which then reports "invalid type: null".
  if (!m.value()) return Error{missing_key(call, key)};
  T value{};
  if (auto bad = convert(*m.value(), value)) return Error{invalid_args(call, key, *bad)};
  return value;
}

}  // namespace

Result<std::string> arg_string(const CommandCall& call, std::string_view key) {
  return required<std::string>(call, key, to_text);
}

Result<std::optional<std::string>> arg_optional_string(const CommandCall& call, std::string_view key) {
  auto m = member(call, key);
  if (!m) return Error{m.error()};
  const json* v = m.value();
  // Unlike the required readers, an absent key and a JSON null both give an empty optional.
  if (!v || v->is_null()) return std::optional<std::string>();
  std::string text;
  if (auto bad = to_text(*v, text)) return Error{invalid_args(call, key, *bad)};
  return std::optional<std::string>(std::move(text));
}

Result<bool> arg_bool(const CommandCall& call, std::string_view key) { return required<bool>(call, key, to_bool); }

Result<std::int64_t> arg_integer(const CommandCall& call, std::string_view key) {
  return required<std::int64_t>(call, key, to_integer);
}

Result<std::vector<std::string>> arg_strings(const CommandCall& call, std::string_view key) {
  return required<std::vector<std::string>>(call, key, to_strings);
}

Result<CardFields> arg_profile(const CommandCall& call, std::string_view key) {
  return required<CardFields>(call, key, to_profile);
}

Result<OrderedJson> arg_any(const CommandCall& call, std::string_view key) {
  // Any value, null included, is accepted and copied into an OrderedJson, so only a bytes payload
  // or a missing key can fail.
  return required<OrderedJson>(call, key, [](const json& v, OrderedJson& out) -> Mismatch {
    out = OrderedJson(v);
    return std::nullopt;
  });
}

}  // namespace sorvane
