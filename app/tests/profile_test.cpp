// The own profile's JSON form and reader, the normalisation of a saved
// profile, the card version rule and the card body.
#include "sorvane/app/messenger/profile.h"

#include <gtest/gtest.h>

#include "sorvane/core/identity.h"
#include "sorvane/core/node_identity.h"

namespace sorvane {
namespace {

// A single code point, four bytes in UTF-8: the normaliser must count it as one character.
const std::string kSmile = "\U0001F642";

// Every field is set away from its default, visible included, so a round trip or a key check
// exercises each one.
CardFields ann() {
  CardFields p;
  p.name = "Ann";
  p.emoji = kSmile;
  p.color = 3;
  p.status = "at the fair";
  p.gender = "f";
  p.interests = {"music", "chess"};
  p.visible = false;
  return p;
}

TEST(CardFieldsJson, WritesTheSevenKeysInOrder) {
  EXPECT_EQ(card_fields_json(ann()),
            "{\"name\":\"Ann\",\"emoji\":\"" + kSmile +
                "\",\"color\":3,\"status\":\"at the fair\",\"gender\":\"f\",\"interests\":[\"music\",\"chess\"],"
                "\"visible\":false}");
  // write_card_fields appends to the string it is given rather than replacing it, so the leading
  // "x" stays; the defaults are colour 0, no interests and visible true.
  std::string grown = "x";
  write_card_fields(CardFields{}, grown);
  EXPECT_EQ(grown, "x{\"name\":\"\",\"emoji\":\"\",\"color\":0,\"status\":\"\",\"gender\":\"\",\"interests\":[],"
                   "\"visible\":true}");
}

// Key lookup is case-sensitive and knows no other spellings.
TEST(CardFieldsJson, KeysAreMatchedExactly) {
  EXPECT_EQ(card_fields_key("name"), CardField::Name);
  EXPECT_EQ(card_fields_key("visible"), CardField::Visible);
  EXPECT_EQ(card_fields_key("Name"), std::nullopt);
  EXPECT_EQ(card_fields_key("colour"), std::nullopt);
}

TEST(CardFieldsJson, ReadsOnlyAWholeProfile) {
  const std::string good =
      R"({"name":"Ann","emoji":"e","color":3,"status":"s","gender":"f","interests":["a"],"visible":false})";
  // without drops a key; with inserts before the closing brace, so the new key comes last and may
  // repeat one already present; replaced keeps the key but changes the value's type.
  auto without = [&](const std::string& key) {
    auto v = OrderedJson::parse(good);
    v.erase(key);
    return v.dump();
  };
  auto with = [&](const std::string& key, const std::string& value) {
    std::string text = good;
    return text.insert(text.size() - 1, ",\"" + key + "\":" + value);
  };
  auto replaced = [&](const std::string& key, const std::string& value) {
    auto v = OrderedJson::parse(good);
    v[key] = OrderedJson::parse(value);
    return v.dump();
  };
  struct Case {
    std::string name;
    std::string text;
    bool reads;
  };
  // The cases show the rules: all seven keys are required, unknown keys are ignored even when
  // repeated, a known key twice is refused even with the same value, colour must be an integer
  // within signed 64 bits, and the text must be exactly one object with nothing after it but
  // blanks.
  const Case cases[] = {
      {"whole", good, true},
      {"white space around", " \n" + good + "\t", true},
      {"another key too", with("theme", "\"dark\""), true},
      {"another key twice", with("x", "1").insert(1, "\"x\":2,"), true},
      {"no visible", without("visible"), false},
      {"no name", without("name"), false},
      {"no interests", without("interests"), false},
      {"name twice", with("name", "\"Bob\""), false},
      {"visible twice, same value", with("visible", "false"), false},
      {"colour as text", replaced("color", "\"3\""), false},
      {"colour with a fraction", replaced("color", "3.0"), false},
      {"colour beyond 64 bits", replaced("color", "18446744073709551615"), false},
      {"interest not a text", replaced("interests", "[1]"), false},
      {"interests not a list", replaced("interests", "\"a\""), false},
      {"visible as text", replaced("visible", "\"false\""), false},
      {"name null", replaced("name", "null"), false},
      {"a list", "[" + good + "]", false},
      {"two objects", good + good, false},
      {"cut short", good.substr(0, good.size() - 1), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto read = read_card_fields(c.text);
    EXPECT_EQ(read.has_value(), c.reads) << c.name << ": " << c.text;
    // The fields are checked only where a read was expected and happened, so a wrong acceptance is
    // reported once, by the line above.
    if (read && c.reads) {
      EXPECT_EQ(read->name, "Ann") << c.name;
      EXPECT_EQ(read->color, 3) << c.name;
      EXPECT_EQ(read->interests, std::vector<std::string>{"a"}) << c.name;
      EXPECT_FALSE(read->visible) << c.name;
    }
  }
  // Writing then reading ann() must give back an equal profile.
  EXPECT_EQ(read_card_fields(card_fields_json(ann())), ann());
}

TEST(SaveProfile, NormalisesEachField) {
  const std::string a40(40, 'a');
  // Lengths are counted in characters, not bytes: 40 two-byte characters, 80 bytes, are cut to 32
  // characters, 64 bytes.
  const std::string e_acute = "\xC3\xA9";  // one character, two bytes
  std::string long_name;
  for (int i = 0; i < 40; ++i) long_name += e_acute;
  std::string long_name_32;
  for (int i = 0; i < 32; ++i) long_name_32 += e_acute;
  std::string emoji10;
  for (int i = 0; i < 10; ++i) emoji10 += kSmile;
  std::string emoji8;
  for (int i = 0; i < 8; ++i) emoji8 += kSmile;

  struct Case {
    std::string what;
    CardFields in;
    CardFields out;
  };
  auto profile = [](std::string name, std::string emoji, std::int64_t color, std::string status, std::string gender,
                    std::vector<std::string> interests) {
    return CardFields{std::move(name), std::move(emoji), color, std::move(status), std::move(gender),
                      std::move(interests), true};
  };
  // The limits traced here are a name of 32 characters, a status of 80 and an emoji text of 8
  // characters. Trimming covers Unicode blanks too but is not applied to the emoji. Colours 13 and
  // -3 both become 5. Gender is matched without case after trimming, and unknown values become
  // empty. Only the first five interests are kept.
  const Case cases[] = {
      {"blanks around the name and status", profile("  Ann \t", "", 0, " hi\n", "", {}),
       profile("Ann", "", 0, "hi", "", {})},
      {"Unicode blanks", profile("\xE3\x80\x80" "Ann\xC2\xA0", "", 0, "", "", {}), profile("Ann", "", 0, "", "", {})},
      {"a name of 40 characters of two bytes", profile(long_name, "", 0, "", "", {}),
       profile(long_name_32, "", 0, "", "", {})},
      {"a status of 40 characters stays", profile("A", "", 0, a40, "", {}), profile("A", "", 0, a40, "", {})},
      {"a status of 100 characters", profile("A", "", 0, std::string(100, 's'), "", {}),
       profile("A", "", 0, std::string(80, 's'), "", {})},
      {"an emoji text of 10 characters", profile("A", emoji10, 0, "", "", {}), profile("A", emoji8, 0, "", "", {})},
      {"an emoji is not trimmed", profile("A", " " + kSmile, 0, "", "", {}), profile("A", " " + kSmile, 0, "", "", {})},
      {"colour 13", profile("A", "", 13, "", "", {}), profile("A", "", 5, "", "", {})},
      {"colour -3", profile("A", "", -3, "", "", {}), profile("A", "", 5, "", "", {})},
      {"gender FEMALE with a blank", profile("A", "", 0, "", "FEMALE ", {}), profile("A", "", 0, "", "f", {})},
      {"gender male", profile("A", "", 0, "", "male", {}), profile("A", "", 0, "", "m", {})},
      {"gender Non-Binary", profile("A", "", 0, "", "Non-Binary", {}), profile("A", "", 0, "", "x", {})},
      {"gender other", profile("A", "", 0, "", "other", {}), profile("A", "", 0, "", "", {})},
      {"seven interests", profile("A", "", 0, "", "", {"1", "2", "3", "4", "5", "6", "7"}),
       profile("A", "", 0, "", "", {"1", "2", "3", "4", "5"})},
      {"a blank name becomes empty", profile(" \t ", "", 0, "", "", {}), profile("", "", 0, "", "", {})},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_profile(c.in), c.out) << c.what;
}

// 0xFD is 1111 1101; its low three bits, 101, give the colour 5.
TEST(SaveProfile, DefaultsDrawTheColourFromTheLowBits) {
  EXPECT_EQ(default_profile(0xFD).color, 5);
  EXPECT_EQ(default_profile(0xFD).emoji, kSmile);
  EXPECT_TRUE(default_profile(0).visible);
  // An erased profile keeps only the default emoji and visibility.
  EXPECT_EQ(erased_profile(), (CardFields{"", kSmile, 0, "", "", {}, true}));
}

TEST(CardVersion, StoredVersionReadsDigitsOnly) {
  // Only an optional single '+' followed by decimal digits, leading zeros allowed, counts.
  // Anything else, and any value above 65535, reads as 0, as does a missing value.
  const std::pair<std::optional<std::string>, std::uint16_t> cases[] = {
      {std::nullopt, 0}, {"", 0},       {"0", 0},      {"1", 1},   {"+7", 7},  {"007", 7},     {"65535", 65535},
      {"65536", 0},      {"99999999999", 0}, {"+", 0}, {"-1", 0}, {" 1", 0}, {"1 ", 0},      {"letters", 0},
      {"1e2", 0},        {"++1", 0},
  };
  for (const auto& [text, version] : cases) EXPECT_EQ(parse_card_version(text), version) << text.value_or("(none)");
}

// The current change text is always "B", so a stored body "B" means unchanged. An unchanged body
// keeps the later of the stored and built versions. A changed one takes the next version after
// that later one, and after a wrap a built 0 counts as later than a stored 65535. The flag to
// store is set exactly when the version rises.
TEST(CardVersion, RisesOnlyWithTheChangeText) {
  struct Case {
    std::string what;
    std::optional<std::string> stored;
    std::optional<std::uint16_t> built;
    std::optional<std::string> stored_body;
    std::uint16_t version;
    bool store;
  };
  const Case cases[] = {
      {"the first card", std::nullopt, std::nullopt, std::nullopt, 1, true},
      {"unchanged", "3", std::nullopt, "B", 3, false},
      {"unchanged, built this run", "3", 3, "B", 3, false},
      {"changed", "3", 3, "A", 4, true},
      {"65535 wraps", "65535", std::nullopt, "A", 0, true},
      {"letters, changed", "letters", std::nullopt, "A", 1, true},
      {"letters, unchanged", "letters", std::nullopt, "B", 0, false},
      // The store kept 5 while this run built 6 (its cardVer write failed):
      // the next body must not be given 6 again.
      {"a lost write, changed", "5", 6, "A", 7, true},
      {"a lost write, unchanged", "5", 6, "B", 6, false},
      {"a lost write across the wrap", "65535", 0, "A", 1, true},
      {"the stored version is the newer", "9", 4, "A", 10, true},
  };
  for (const auto& c : cases) {
    auto v = choose_card_version(c.stored, c.built, c.stored_body, "B");
    EXPECT_EQ(v.version, c.version) << c.what;
    EXPECT_EQ(v.store, c.store) << c.what;
  }
}

TEST(CardBody, KeysInOrderAndTheCardVerifies) {
  // Seeded keys make the card body repeatable.
  OwnKeys keys = seeded_keys(7);
  CardFields p = ann();
  p.interests = {"1", "2", "3", "4", "5", "6"};
  OrderedJson features = OrderedJson::object();
  features["gm"] = "chess/1";
  features["n"] = "Dr Ann Official";  // a badge's name takes the profile's place
  features["cr"] = "bundle";
  // A feature field with a profile key takes over the value in that key's slot. New feature keys
  // such as "cr" follow the profile's keys, and cv comes last.
  std::string body = card_body(keys.pub(), keys.spki(), p, features, 513);

  auto parsed = OrderedJson::parse(body);
  std::vector<std::string> order;
  for (const auto& [k, v] : parsed.items()) order.push_back(k);
  EXPECT_EQ(order, (std::vector<std::string>{"v", "k", "p", "n", "e", "c", "s", "g", "gh", "it", "gm", "cr", "cv"}));
  EXPECT_EQ(parsed["n"], "Dr Ann Official");
  // The interests are joined with commas after being cut to five, and gh is 1 only for an
  // invisible profile.
  EXPECT_EQ(parsed["it"], "1,2,3,4,5");
  EXPECT_EQ(parsed["cv"], 513);
  EXPECT_EQ(parsed["gh"], 1);

  auto id = verify_card(sign_card(keys, body));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->id, keys.id());
  EXPECT_EQ(id->card_version, 513);
  EXPECT_TRUE(id->ghost);
  EXPECT_EQ(id->interests.size(), 5u);

  // Visible, without interests: neither gh nor it.
  p.visible = true;
  p.interests.clear();
  auto plain = OrderedJson::parse(card_body(keys.pub(), keys.spki(), p, OrderedJson::object(), 1));
  EXPECT_FALSE(plain.contains("gh"));
  EXPECT_FALSE(plain.contains("it"));
  // With gh and it left out, nine keys remain: v, k, p, n, e, c, s, g and cv.
  EXPECT_EQ(plain.size(), 9u);
}

TEST(CardBody, ChangeTextIsTheProfileThenTheFeatureFields) {
  OrderedJson features = OrderedJson::object();
  features["gm"] = "chess/1";
  // The feature fields are part of the change text, so a feature change alone raises the card
  // version; an empty set still appends "{}".
  EXPECT_EQ(card_change_text(ann(), features), card_fields_json(ann()) + "{\"gm\":\"chess/1\"}");
  EXPECT_EQ(card_change_text(ann(), OrderedJson::object()), card_fields_json(ann()) + "{}");
}

}  // namespace
}  // namespace sorvane
