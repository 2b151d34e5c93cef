#pragma once
// The lenient readers with which the feature modules' actions take their
// values out of the argument value of the window's "ext" command, and the two
// small text helpers that sit with them. A missing member, a member of
// another JSON type and an argument value that is no object all give the
// reader's default; no action fails because of the shape of its arguments.
// Pure; any thread.
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/json_read.h"

namespace sorvane {

// The string member `key`; otherwise the empty text (also for numbers: 5 is not "5").
std::string arg_str(const OrderedJson& args, std::string_view key);
// The string member "id"; otherwise the empty text.
std::string arg_id(const OrderedJson& args);
// The string elements of the array member "members", in order; the empty list
// when the member is missing or no array.
std::vector<std::string> arg_members(const OrderedJson& args);
// The string elements of an array, in order, others skipped; the empty list
// for anything but an array.
std::vector<std::string> string_list(const OrderedJson& array);
// Whether an element of the list is byte-equal to the text.
bool contains_str(const std::vector<std::string>& list, std::string_view text);

}  // namespace sorvane
