#pragma once
// The reader of received game bodies (commands, states, acknowledgements):
// exactly parse_json_object, quicker on the bodies games send. Pure; any
// thread.
#include <optional>
#include <string_view>

#include "sorvane/core/json_read.h"

namespace sorvane {

// What parse_json_object gives for the text, always: the same acceptance, the
// same tree (member order, a repeated key's last value in its first place,
// unsigned versus signed integers). Bodies written the way engines write them
// (compact, no escapes, small integers) are read by a direct descent; any
// other text goes to parse_json_object itself.
std::optional<OrderedJson> read_game_body(std::string_view text);

// The direct descent alone: none whenever the text holds anything it leaves
// to the general parser (a string escape, a fraction or exponent, an integer
// of more than 18 digits, deep nesting) as well as when the text is no JSON
// object. For the tests that hold the two readers to the same answers.
std::optional<OrderedJson> read_plain_game_body(std::string_view text);

}  // namespace sorvane
