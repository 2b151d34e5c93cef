/*
 * Checks read_strict_json, which accepts exactly one JSON value with optional JSON whitespace
 * around it. It refuses a byte order mark, trailing commas, form feeds, bytes that are not UTF-8
 * and nesting past a depth limit. It also lists, as JSON pointers, each object that repeated a
 * key. By default a repeated key keeps its first position and takes the later value;
 * JsonRepeats::KeepEach instead leaves every member where it appeared. nested_arrays builds the
 * inputs for the depth cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "sorvane/core/json_strict.h"

namespace sorvane {
namespace {

// Opening brackets then the same number of closing ones, so 3 gives "[[[]]]", which is exactly 3
// nested arrays.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonStrict, TextRules) {
  struct Case { std::string text; bool ok; };
  // The depth cases show that the default limit is 128 levels and that objects count as levels
  // too. 128 arrays pass and 129 fail, and an object around 127 arrays passes while one around 128
  // fails. "{}\f" fails because a form feed is not JSON whitespace.
  for (const auto& c : {Case{"{}", true}, Case{" \t\r\n[1] \n", true}, Case{"7", true}, Case{"", false},
                        Case{" \n ", false}, Case{"\xEF\xBB\xBF{}", false}, Case{"{\"a\":1,}", false},
                        Case{"{}{}", false}, Case{"{} 1", false}, Case{"{}\f", false},
                        Case{"[\"\xff\"]", false}, Case{nested_arrays(128), true}, Case{nested_arrays(129), false},
                        Case{"{\"a\":" + nested_arrays(127) + "}", true},
                        Case{"{\"a\":" + nested_arrays(128) + "}", false}}) {
    // Only the first 40 characters label a failure, so the long bracket cases stay readable.
    EXPECT_EQ(read_strict_json(c.text).has_value(), c.ok) << c.text.substr(0, 40);
  }
  // The second argument lowers the limit: with 3, "[[[]]]" passes and one more level fails.
  EXPECT_TRUE(read_strict_json(nested_arrays(3), 3));
  EXPECT_FALSE(read_strict_json(nested_arrays(4), 3));
}

TEST(JsonStrict, NamesEachObjectThatRepeatedAKey) {
  auto r = read_strict_json(R"({"a":1,"b":{"x":1,"y":0,"x":2,"x":3},"a":[{"k":1,"k":"2"}],"c":{"d":1}})");
  ASSERT_TRUE(r);
  // Each object is named once, even "/b" with three "x". The order is the order in which a
  // repeated key is first met: the root is named when its second "a" key is read, which happens
  // before the object inside that array repeats "k".
  EXPECT_EQ(r->repeated, (std::vector<std::string>{"/b", "", "/a/0"}));
  // The first place, the later value.
  EXPECT_EQ(r->value.dump(), R"({"a":[{"k":"2"}],"b":{"x":3,"y":0},"c":{"d":1}})");
  // repeated_at looks a pointer up in the list; "/c" had no repeat, so it is false.
  EXPECT_TRUE(r->repeated_at("/a/0"));
  EXPECT_FALSE(r->repeated_at("/c"));

  auto clean = read_strict_json(R"({"a":{"b":[1,{"c":2}]},"d":"d"})");
  ASSERT_TRUE(clean);
  EXPECT_TRUE(clean->repeated.empty());

  // Keys are escaped in pointers; an object later replaced is still named.
  auto escaped = read_strict_json(R"({"a/b":{"~":[0,{"k":1,"k":1}]},"o":{"k":1,"k":2},"o":{}})");
  ASSERT_TRUE(escaped);
  // Pointer segments escape "/" as "~1" and "~" as "~0". "/o" is still listed although the later
  // "o":{} replaced that object, and the root is named when the second "o" key is met.
  EXPECT_EQ(escaped->repeated, (std::vector<std::string>{"/a~1b/~0/1", "/o", ""}));
  // The later, empty object is the one kept.
  EXPECT_EQ(escaped->value["o"], OrderedJson::object());
}

TEST(JsonStrict, KeepEachLeavesEveryRepeatInPlace) {
  auto r = read_strict_json(R"({"a":1,"b":{"x":1,"y":0,"x":[2]},"a":"z"})", kMaxJsonDepth, JsonRepeats::KeepEach);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->repeated, (std::vector<std::string>{"/b", ""}));
  std::string members;
  for (const auto& [k, v] : r->value.get_ref<const OrderedJson::object_t&>()) members += k + "=" + v.dump() + " ";
  EXPECT_EQ(members, R"(a=1 b={"x":1,"y":0,"x":[2]} a="z" )");

  // Past the size at which objects are indexed, repeats still stay apart.
  std::string text = "{";
  for (int i = 0; i < 20; ++i) text += "\"k" + std::to_string(i % 18) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":true}";
  auto big = read_strict_json(text, kMaxJsonDepth, JsonRepeats::KeepEach);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->value.size(), 21u);
  EXPECT_EQ(big->repeated, std::vector<std::string>{""});
  const auto& members_of_big = big->value.get_ref<const OrderedJson::object_t&>();
  auto at = [&](std::ptrdiff_t i) { return *std::next(members_of_big.begin(), i); };
  EXPECT_EQ(at(18).first, "k0");
  EXPECT_EQ(at(18).second, 18);
  EXPECT_EQ(at(20).first, "k3");
  EXPECT_EQ(at(20).second, true);
}

TEST(JsonStrict, LargeObjectsKeepOrderAndFindRepeats) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k5\":\"again\"}";
  auto r = read_strict_json(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->repeated, std::vector<std::string>{""});
  ASSERT_EQ(r->value.size(), 40u);
  EXPECT_EQ(r->value["k5"], "again");
  EXPECT_EQ(r->value.begin().key(), "k0");
  EXPECT_EQ(std::prev(r->value.end()).key(), "k39");
}

}  // namespace
}  // namespace sorvane
