// The common frame of mesh messages and the text helpers every other part
// of messaging calls.
#include <gtest/gtest.h>

#include <string>

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/meta.h"
#include "sorvane/testing/app_mesh.h"

namespace sorvane {
namespace {

// Pins down the shared message frame and text helpers. The frame keys come in the order `k`, `id`,
// `ts`, `b`, `r`, with `b` and `r` left out when empty and a 20-character lowercase hex id made
// when none is passed. Time comes from the application clock, and clipping counts code points.
// Reply fields, sticker handles, string-only field reads, one-line previews per kind and the
// "exactly 0 is off" rule for preferences are covered too. `all_lower_hex` accepts an empty
// string, so the id length is checked separately.
bool all_lower_hex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(NewMessage, KeysInFrameOrderAndOnlyWhenSet) {
  // Four arguments leave the id to be generated; the fifth, as the following cases show, sets it.
  WireMessage ack = new_message(1'700'000'000'123, "ack", "", "x1");
  const std::string id = ack["id"].get<std::string>();
  EXPECT_EQ(id.size(), 20u);
  EXPECT_TRUE(all_lower_hex(id)) << id;
  EXPECT_EQ(json_dump(ack), R"({"k":"ack","id":")" + id + R"(","ts":1700000000123,"r":"x1"})");
  // The timestamp must be stored as an unsigned JSON number, not as a signed one or a string.
  EXPECT_TRUE(ack["ts"].is_number_unsigned());

  EXPECT_EQ(json_dump(new_message(5, "text", "hi", "", "abc")), R"({"k":"text","id":"abc","ts":5,"b":"hi"})");
  EXPECT_EQ(json_dump(new_message(5, "wave", "", "", "w1")), R"({"k":"wave","id":"w1","ts":5})");
  EXPECT_EQ(json_dump(new_message(5, "edit", "new", "m1", "e1")), R"({"k":"edit","id":"e1","ts":5,"b":"new","r":"m1"})");
  // Two fresh ids differ.
  EXPECT_NE(new_message(5, "ack", "", "").at("id"), new_message(5, "ack", "", "").at("id"));
}

TEST(NewMessage, StampedWithTheApplicationsClock) {
  AppMesh mesh(1);
  mesh.advance(Millis(1'234));
  const std::int64_t now = mesh.time().wall_ms();
  EXPECT_EQ(new_message(mesh[0], "text", "hi", "", "a").at("ts").get<std::int64_t>(), now);
}

TEST(ClipChars, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  };
  const Case cases[] = {
      {"h\u00e9llo", 2, "h\u00e9"},                       // 3 bytes
      {"e\u0301x", 2, "e\u0301"},                         // a combining accent is a character of its own
      {"\U0001F63A\U0001F63Ab", 1, "\U0001F63A"},         // 4 bytes, never split
      {"\U0001F63A\U0001F63Ab", 2, "\U0001F63A\U0001F63A"},
      {"short", 5, "short"},
      {"short", 80, "short"},
      {"", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_chars(c.text, c.n), c.want) << c.text << " / " << c.n;
}

TEST(ReplyFields, OnlyWithRpAndClippedByTheReader) {
  // Without `rp` there are no reply fields, even when `rq` and `ra` are present. A non-string
  // `rp`, `rq` or `ra` reads as an empty string but still yields fields.
  EXPECT_EQ(reply_fields(OrderedJson::parse(R"({"k":"text","rq":"q","ra":"a"})")), std::nullopt);
  EXPECT_EQ(reply_fields(OrderedJson::parse(R"({"rp":7,"rq":"q","ra":"a"})")), (ReplyFields{"", "q", "a"}));
  EXPECT_EQ(reply_fields(OrderedJson::parse(R"({"rp":"m1"})")), (ReplyFields{"m1", "", ""}));
  EXPECT_EQ(reply_fields(OrderedJson::parse(R"({"rp":"m1","rq":["x"],"ra":null})")), (ReplyFields{"m1", "", ""}));

  OrderedJson long_one = OrderedJson::object();
  // The reader's limits, traced: `rp` of 70 characters comes back as 64, `rq` of 200 as its first
  // 120 (all `q`), and `ra` of 64 letters plus "é" as 64, dropping the 65th character.
  long_one["rp"] = std::string(70, 'a');
  long_one["rq"] = std::string(150, 'q') + std::string(50, 'z');
  long_one["ra"] = std::string(64, 'b') + "\u00e9";
  auto fields = reply_fields(long_one);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->reply_to, std::string(64, 'a'));
  EXPECT_EQ(fields->quote, std::string(120, 'q'));
  EXPECT_EQ(fields->quote_author, std::string(64, 'b'));
}

TEST(StickerHandle, PoseAndOptionalLowerCaseColour) {
  struct Case {
    std::string text;
    bool valid;
  };
  // As the cases show, a valid handle is "sor:" and 1 to 12 lowercase letters, optionally followed
  // by "@" and exactly six lowercase hex digits. Anything after that, a tab included, makes it
  // invalid.
  const Case cases[] = {
      {"sor:cat", true},
      {"sor:abcdefghijkl", true},    // 12 letters
      {"sor:abcdefghijklm", false},  // 13
      {"sor:", false},
      {"sor", false},
      {"", false},
      {"SOR:cat", false},
      {"sor:Cat", false},
      {"sor:cat-dog", false},
      {"sor:cat1", false},
      {"sor:cat@ff00aa", true},
      {"sor:cat@FF00AA", false},
      {"sor:cat@ff00a", false},
      {"sor:cat@ff00aa0", false},
      {"sor:cat@", false},
      {"sor:@ff00aa", false},
      {"sor:cat@ff00aa@", false},
      {"sor:cat@ff00aa@ff00aa", false},
      {"sor:cat@gg00aa", false},
      {"sor:cat\t\U0001F63A", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sticker_handle(c.text), c.valid) << c.text;
}

TEST(JsonStrOrEmpty, StringsOnly) {
  const auto o = OrderedJson::parse(R"({"s":"x","n":12,"b":true,"a":["x"],"o":{},"z":null,"e":""})");
  EXPECT_EQ(json_str_or_empty(o, "s"), "x");
  EXPECT_EQ(json_str_or_empty(o, "e"), "");
  for (const char* key : {"n", "b", "a", "o", "z", "missing"}) EXPECT_EQ(json_str_or_empty(o, key), "") << key;
  // json_str, by contrast, writes a number as its JSON text.
  EXPECT_EQ(json_str(o, "n"), "12");
  // A value that is not an object yields an empty string for any key.
  EXPECT_EQ(json_str_or_empty(OrderedJson::array({"s"}), "s"), "");
  EXPECT_EQ(json_str_or_empty(OrderedJson("s"), "s"), "");
}

// Builds a voice-message body whose only varying field is its duration in milliseconds.
std::string voice_body(std::int64_t dur) {
  Meta meta;
  meta.fid = "voicefile01";
  meta.name = "note.ogg";
  meta.mime = "audio/ogg";
  meta.size = 10;
  meta.sha = std::string(64, 'a');
  meta.n = 1;
  meta.dur = dur;
  return write_meta(meta);
}

TEST(PreviewText, OneLineByKind) {
  Meta file;
  file.fid = "file0001";
  file.name = "plan.pdf";
  file.mime = "application/pdf";
  file.size = 9'000;
  file.sha = std::string(64, 'c');
  file.n = 2;

  // `text150` is 40 + 1 + 40 + 1 + 68 = 150 characters. The preview turns the newlines into spaces
  // and keeps 100: 40 + 1 + 40 + 1 + 18.
  const std::string text150 = std::string(40, 'a') + "\n" + std::string(40, 'b') + "\n" + std::string(68, 'c');
  const std::string want100 = std::string(40, 'a') + " " + std::string(40, 'b') + " " + std::string(18, 'c');

  struct Case {
    std::string kind;
    std::string body;
    std::string want;
  };
  // Sticker previews show what follows the first tab, 🙂 when there is no tab and nothing when the
  // tab ends the body. Voice durations are truncated to whole seconds: 65,400 ms gives 1:05 and
  // 999 ms gives 0:00. The unknown kind keeps 100 characters, dropping the second "é".
  const Case cases[] = {
      {"deleted", "whatever", "Deleted message"},
      {"sticker", "sor:cat@ff00aa\t\U0001F63A", "Sticker \U0001F63A"},
      {"sticker", "sor:cat", "Sticker \U0001F642"},
      {"sticker", "sor:cat\t", "Sticker "},
      {"sticker", "sor:cat\ta\tb", "Sticker a\tb"},
      {"image", "{}", "Photo"},
      {"voice", voice_body(65'400), "Voice message (1:05)"},
      {"voice", voice_body(999), "Voice message (0:00)"},
      {"voice", voice_body(600'000), "Voice message (5:05)"},  // read_meta holds it to 305,000 ms
      {"voice", "not meta", "Voice message"},
      {"wave", "", "Wave"},
      {"poll", R"({"q":"Lunch?","o":["a","b"]})", "Poll: Lunch?"},
      {"poll", "Lunch?", "Poll: "},
      {"poll", R"({"q":5})", "Poll: "},
      {"file", write_meta(file), "plan.pdf"},
      {"file", R"({"name":"x"})", "File"},
      {"text", text150, want100},
      {"room", "a\nb", "a b"},
      {"sys", "line", "line"},
      {"unknown", std::string(99, 'x') + "\u00e9\u00e9", std::string(99, 'x') + "\u00e9"},
  };
  for (const auto& c : cases) {
    Message msg;
    msg.kind = c.kind;
    msg.body = c.body;
    EXPECT_EQ(preview_text(msg), c.want) << c.kind << " / " << c.body;
  }
}

TEST(PrefOn, OffOnlyForExactlyZero) {
  AppMesh mesh(1);
  Messenger& m = mesh[0];
  EXPECT_TRUE(pref_on(m, "typing"));  // missing
  struct Case {
    const char* value;
    bool on;
  };
  // Only the exact string "0" turns a switch off; "00", an empty value and "no" all leave it on.
  for (auto c : {Case{"0", false}, Case{"00", true}, Case{"", true}, Case{"no", true}, Case{"1", true}}) {
    {
      auto db = db_lock(m);
      ASSERT_TRUE(put_pref(*db, "typing", c.value).ok());
      // `pref_on_locked` reads through the database already locked here, while `pref_on` takes the
      // `Messenger` and is called after this block has released `db`.
      EXPECT_EQ(pref_on_locked(*db, "typing"), c.on) << '"' << c.value << '"';
    }
    EXPECT_EQ(pref_on(m, "typing"), c.on) << '"' << c.value << '"';
  }
}

}  // namespace
}  // namespace sorvane
