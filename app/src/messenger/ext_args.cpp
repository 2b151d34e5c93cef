/*
 * Reads loosely typed action arguments from JSON: a non-object, a missing key or a value of the
 * wrong type yields an empty string or list instead of an error.
 */
#include "sorvane/app/messenger/ext_args.h"

#include <algorithm>

namespace sorvane {

namespace {

// Returns null when args is not an object or lacks the key, so every reader below accepts any JSON
// value.
const OrderedJson* member(const OrderedJson& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::string arg_str(const OrderedJson& args, std::string_view key) {
  const OrderedJson* value = member(args, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::string arg_id(const OrderedJson& args) { return arg_str(args, "id"); }

std::vector<std::string> arg_members(const OrderedJson& args) {
  const OrderedJson* value = member(args, "members");
  return value ? string_list(*value) : std::vector<std::string>{};
}

std::vector<std::string> string_list(const OrderedJson& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  // Non-string elements are dropped silently, so ["a", 1, "b"] yields {"a","b"}.
  for (const auto& element : array)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return out;
}

bool contains_str(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace sorvane
