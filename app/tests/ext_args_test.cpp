// The lenient readers of the feature modules' action arguments.
#include "sorvane/app/messenger/ext_args.h"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

using Strings = std::vector<std::string>;

// Each case builds its arguments from literal JSON text, so a malformed literal throws and fails
// the test rather than reaching the readers.
OrderedJson parse(const char* text) { return OrderedJson::parse(text); }

TEST(ExtArgs, AStringMemberOrTheEmptyText) {
  const OrderedJson args = parse(R"({"id":"p1","n":5,"z":null,"b":true,"a":["x"],"o":{"id":"in"},"e":""})");
  EXPECT_EQ(arg_str(args, "id"), "p1");
  EXPECT_EQ(arg_id(args), "p1");
  // Numbers, null, booleans, arrays, objects, a missing key and a key differing only in case all
  // read as the empty text, the same as a present empty string, so a caller cannot tell absent
  // from empty.
  for (const char* key : {"n", "z", "b", "a", "o", "e", "missing", "ID"}) EXPECT_EQ(arg_str(args, key), "") << key;
  // When the arguments are no object at all (null, an array, a number or a bare string), both
  // readers give the empty text instead of failing.
  for (const char* other : {"null", R"(["id"])", "5", R"("id")"}) {
    EXPECT_EQ(arg_str(parse(other), "id"), "") << other;
    EXPECT_EQ(arg_id(parse(other)), "") << other;
  }
}

TEST(ExtArgs, MembersAreTheStringElementsInOrder) {
  // Non-string elements are skipped, not converted, while order and duplicates are kept:
  // ["a",1,null,"b",{},["c"],"a"] gives a, b, a.
  EXPECT_EQ(arg_members(parse(R"({"members":["a",1,null,"b",{},["c"],"a"]})")), (Strings{"a", "b", "a"}));
  for (const char* args : {R"({"members":"a"})", R"({"members":{"a":"b"}})", R"({"members":[1,2]})", "{}", "null",
                           R"([["a"]])"})
    EXPECT_EQ(arg_members(parse(args)), Strings{}) << args;
  // string_list reads a top-level array directly; an object with index-like keys or a lone string
  // gives the empty list.
  EXPECT_EQ(string_list(parse(R"(["x",false,"y"])")), (Strings{"x", "y"}));
  EXPECT_EQ(string_list(parse(R"({"0":"x"})")), Strings{});
  EXPECT_EQ(string_list(parse(R"("x")")), Strings{});
}

TEST(ExtArgs, ContainsComparesExactBytes) {
  EXPECT_FALSE(contains_str({"ab"}, "Ab"));
  EXPECT_FALSE(contains_str({"ab"}, "ab "));
  // The empty text matches only an empty element, never an empty list; matching applies no case
  // folding and no trimming.
  EXPECT_FALSE(contains_str({}, ""));
  EXPECT_TRUE(contains_str({"x", "ab"}, "ab"));
  EXPECT_TRUE(contains_str({"", "ab"}, ""));
}

}  // namespace
}  // namespace sorvane
