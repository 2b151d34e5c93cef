#pragma once
// The JSON writing shared by every record the window reads: strings escaped
// as the rest of the program dumps them, lists, and the members of an object
// appended in a fixed order. Compact (no blanks, no line breaks). Pure; any
// thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

// A JSON string: quotation mark, reverse solidus and control characters
// escaped, everything else as UTF-8; invalid UTF-8 is replaced by U+FFFD
// the way the rest of the program dumps JSON.
void append_json_string(std::string& out, std::string_view text);
// ["a","b"]
void append_json_strings(std::string& out, const std::vector<std::string>& items);

// A JSON array: "[", each item by `write(item, out)`, separated by ",", "]".
template <class T, class Write>
void append_json_list(std::string& out, const std::vector<T>& items, Write write) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    write(items[i], out);
  }
  out += ']';
}

// The members of one JSON object, appended in the order they are given with
// a comma before each but the first. The braces are the caller's, so a
// record can extend another's members.
class JsonMembers {
 public:
  explicit JsonMembers(std::string& out) : out_(out) {}

  // The separator and `"key":`; the caller appends the value.
  std::string& key(std::string_view key);
  // The separator alone, for an entry writer that writes its own key.
  std::string& entry();

  JsonMembers& text(std::string_view key, std::string_view value);
  JsonMembers& text_or_null(std::string_view key, const std::optional<std::string>& value);
  JsonMembers& integer(std::string_view key, std::int64_t value);
  JsonMembers& integer_or_null(std::string_view key, std::optional<std::int64_t> value);
  JsonMembers& count(std::string_view key, std::uint64_t value);
  JsonMembers& boolean(std::string_view key, bool value);
  JsonMembers& texts(std::string_view key, const std::vector<std::string>& values);

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace sorvane
