// How a received chat message is read before anything is stored.
#include "sorvane/app/messenger/chat_rules.h"

#include <gtest/gtest.h>

namespace sorvane {
namespace {

// Every case below writes its message as a raw JSON string, and this turns it into the ordered
// JSON the readers take. Because the string is parsed directly, a case can give "x" a float, a
// boolean or a number beyond the 64-bit range.
OrderedJson obj(std::string_view text) { return OrderedJson::parse(text); }

// Joins n copies of unit. With two-byte characters such as "é" or "ü", the result lets a test tell
// clipping by characters from clipping by bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Each listed kind must have an owner and must come back unchanged from message_kind. The refused
// cases cover a one-byte kind, a nine-byte kind, a different case, an unknown five-byte name, a
// number, a missing "k" and a trailing space. None of them yields a kind.
TEST(ChatKinds, ThirtyTwoKindsBetweenTwoAndEightBytes) {
  const char* known[] = {"text", "room",  "wave",  "typing", "ack",   "read",     "edit",    "del",
                         "react", "timer", "file", "fa",     "fd",    "bp",       "bd",      "bq",
                         "bx",   "chess", "table", "imposter", "prove", "proof", "grant",   "crl",
                         "carry", "find", "findok", "findno", "findend", "gu",    "gl",      "gua"};
  for (const char* k : known) {
    EXPECT_TRUE(kind_owner(k)) << k;
    OrderedJson m{{"k", k}};
    EXPECT_EQ(message_kind(m), std::optional<std::string>(k));
  }
  // Only three owners are pinned down here: "gu" belongs to groups, "timer" to receipts and
  // "typing" to chat. The other kinds are only checked for having some owner.
  EXPECT_EQ(kind_owner("gu"), KindOwner::Groups);
  EXPECT_EQ(kind_owner("timer"), KindOwner::Receipts);
  EXPECT_EQ(kind_owner("typing"), KindOwner::Chat);

  for (const char* bad : {R"({"k":"t"})", R"({"k":"textextex"})", R"({"k":"Text"})", R"({"k":"texts"})",
                          R"({"k":5})", R"({})", R"({"k":"text "})"})
    EXPECT_FALSE(message_kind(obj(bad))) << bad;
  // A message that is an array rather than an object gives no kind instead of failing.
  EXPECT_FALSE(message_kind(OrderedJson::array()));
}

// With no "g", the conversation is the sender's id. With a group, it is "g:" followed by the group
// clipped to 16 characters. The id is clipped to 64 characters, not bytes: 70 "é" (140 bytes) keep
// 64 "é".
TEST(ChatAddressing, IdAndGroupClippedAndTheConversationFollowsTheGroup) {
  const std::string sender = "00000000000000aa";
  auto a = read_addressing(obj(R"({"id":"m1"})"), sender);
  EXPECT_EQ(a.id, "m1");
  EXPECT_EQ(a.g, "");
  EXPECT_EQ(a.convo, sender);

  auto b = read_addressing(OrderedJson{{"id", repeat("é", 70)}, {"g", "0123456789abcdefXYZ"}}, sender);
  EXPECT_EQ(b.id, repeat("é", 64));
  EXPECT_EQ(b.g, "0123456789abcdef");
  EXPECT_EQ(b.convo, "g:0123456789abcdef");

  // A number as the id and an array as the group both read as absent. The result is an empty id
  // and the sender's one-to-one conversation.
  auto c = read_addressing(obj(R"({"id":7,"g":["x"]})"), sender);
  EXPECT_EQ(c.id, "");
  EXPECT_EQ(c.convo, sender);
}

// Only JSON integers count. Values above 604800 (seven days of 86400 s) are clamped to it, so
// 604801 and 10^9 both give 604800. Negatives, floats (even a whole-valued 90.0), strings,
// booleans, a missing "x" and a number past the signed 64-bit range all give 0.
TEST(ChatTimer, OnlyStrictIntegersClampedToSevenDays) {
  struct Case {
    const char* message;
    std::int64_t seconds;
  } cases[] = {
      {R"({"x":90000})", 90'000},
      {R"({"x":604800})", 604'800},
      {R"({"x":604801})", 604'800},
      {R"({"x":1000000000})", 604'800},
      {R"({"x":0})", 0},
      {R"({"x":-5})", 0},
      {R"({"x":1.5})", 0},
      {R"({"x":90.0})", 0},
      {R"({"x":"90"})", 0},
      {R"({"x":9223372036854775808})", 0},  // beyond the signed range: absent
      {R"({"x":true})", 0},
      {R"({})", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(read_timer_seconds(obj(c.message)), c.seconds) << c.message;
}

// Only the first six elements of "o" are looked at. In A, "", 5, B, C, D the empty string and the
// number are skipped, leaving A to D. "E", the seventh element, is never reached. poll_body writes
// the trimmed poll back compactly, with q before o.
TEST(ChatPoll, FirstSixElementsStringsTrimmedAndEmptiesSkipped) {
  OrderedJson pl{{"q", " Lunch? "}, {"o", {"A", "", 5, "B", "C", "D", "E"}}};
  auto poll = read_poll(OrderedJson{{"pl", pl.dump()}});
  ASSERT_TRUE(poll);
  EXPECT_EQ(poll->question, "Lunch?");
  EXPECT_EQ(poll->options, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(poll_body(*poll), R"({"q":"Lunch?","o":["A","B","C","D"]})");

  // Unicode white space is trimmed (no-break space, ideographic space), then clipped.
  OrderedJson long_pl{{"q", "\u00a0" + repeat("q", 150) + "\u3000"}, {"o", {" " + repeat("o", 70) + " ", "x\t"}}};
  // The question is 150 "q" between a no-break space and an ideographic space. It is trimmed first
  // and then clipped to 140. The 70 "o" option loses its spaces and is clipped to 60. "x\t" trims
  // to "x".
  auto clipped = read_poll(OrderedJson{{"pl", long_pl.dump()}});
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->question, repeat("q", 140));
  EXPECT_EQ(clipped->options, (std::vector<std::string>{repeat("o", 60), "x"}));
}

// A poll needs a non-blank question and two non-blank string options among the first six elements.
// "pl" must be a string that holds a JSON object. An inline object, an array, text that is not
// JSON, or a missing "pl" give no poll.
TEST(ChatPoll, NoPollWithoutAQuestionAndTwoOptions) {
  const char* refused[] = {
      R"({"pl":"{\"q\":\"Q\",\"o\":[\"one\"]}"})",
      R"({"pl":"{\"q\":\"Q\",\"o\":[\"one\",\"  \"]}"})",
      R"({"pl":"{\"q\":\"  \",\"o\":[\"a\",\"b\"]}"})",
      R"({"pl":"{\"o\":[\"a\",\"b\"]}"})",
      R"({"pl":"{\"q\":\"Q\",\"o\":\"a,b\"}"})",
      R"({"pl":"{\"q\":\"Q\",\"o\":[1,2,3,4,5,6,\"a\",\"b\"]}"})",  // the strings come after the six
      R"({"pl":"[\"a\",\"b\"]"})",
      R"({"pl":"not json"})",
      R"({"pl":{"q":"Q","o":["a","b"]}})",  // an object, not a string holding one
      R"({})",
  };
  for (const char* m : refused) EXPECT_FALSE(read_poll(obj(m))) << m;
}

// Each case lists the message, whether it arrived in Here, the kind (none means dropped), the
// stored body and the notification line. The body is not trimmed: 1000 "a " plus "z" is 2001
// characters, and clipping to 2000 drops the "z". A Here body is clipped to 500. A valid sticker
// stores handle, a tab and its label clipped to 8 characters, so "Wild cats!!" becomes "Wild cat".
// The upper-case handle falls back to text. A valid poll wins over a sticker. A one-option poll
// falls back to its "b", and without one the message is dropped.
TEST(ChatBody, KindAndBodyByTheFirstRuleThatApplies) {
  const std::string poll_pl = OrderedJson{{"q", "Lunch?"}, {"o", {"a", "b"}}}.dump();
  const std::string one_option = OrderedJson{{"q", "Lunch?"}, {"o", {"a"}}}.dump();
  struct Case {
    OrderedJson message;
    bool room;
    std::optional<std::string> kind;
    std::string body;
    std::string line;
  } cases[] = {
      {{{"b", "  hi  "}}, false, "text", "  hi  ", "  hi  "},
      {{{"b", "  hi  "}}, true, "room", "  hi  ", "  hi  "},
      {{{"b", repeat("a ", 1000) + "z"}}, false, "text", repeat("a ", 1000), repeat("a ", 1000)},
      {{{"b", repeat("r", 501)}}, true, "room", repeat("r", 500), repeat("r", 500)},
      {{{"b", "Wild cats!!"}, {"sk", "sor:cat@ff00aa"}}, false, "sticker", "sor:cat@ff00aa\tWild cat",
       "Sent a sticker Wild cat"},
      {{{"sk", "sor:cat"}}, true, "sticker", "sor:cat\t", "Sent a sticker "},
      {{{"b", "meow"}, {"sk", "sor:cat@FF00AA"}}, false, "text", "meow", "meow"},
      {{{"b", "   "}, {"sk", "sor:Cat"}}, false, std::nullopt, "", ""},
      {{{"b", "Poll: Lunch?"}, {"pl", poll_pl}, {"sk", "sor:cat"}}, false, "poll",
       R"({"q":"Lunch?","o":["a","b"]})", "Poll: Lunch?"},
      {{{"b", "Poll: Lunch?"}, {"pl", one_option}}, false, "text", "Poll: Lunch?", "Poll: Lunch?"},
      {{{"pl", one_option}}, false, std::nullopt, "", ""},
      {{{"b", "\u2003\n"}}, false, std::nullopt, "", ""},
      {OrderedJson::object(), false, std::nullopt, "", ""},
      {{{"b", 12}}, false, std::nullopt, "", ""},
  };
  // The has_value check runs first, so a dropped case never compares fields against an empty
  // result.
  for (const auto& c : cases) {
    auto got = read_chat_body(c.message, c.room);
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.message.dump();
    if (!got) continue;
    EXPECT_EQ(got->kind, *c.kind) << c.message.dump();
    EXPECT_EQ(got->body, c.body) << c.message.dump();
    EXPECT_EQ(got->line, c.line) << c.message.dump();
  }
}

// 140 "ü" is exactly the question's clip. "Poll: " plus it makes 146 characters, which is inside
// the 150 limit, so the line keeps the whole question.
TEST(ChatBody, PollLineIsTheQuestionOnceClippedTo150) {
  const std::string q = repeat("ü", 140);
  OrderedJson m{{"b", "Poll: " + q}, {"pl", OrderedJson{{"q", q}, {"o", {"a", "b"}}}.dump()}};
  auto got = read_chat_body(m, false);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->line, "Poll: " + q);
}

// A post passes when it comes at least 1500 ms after the sender's last one. From a last time of 0,
// 10000 passes; 1499 ms later fails; 1500 ms later passes; the same instant fails.
TEST(ChatRoom, PostsCloserThan1500MsAreDropped) {
  EXPECT_TRUE(room_post_passes(0, 10'000));
  EXPECT_FALSE(room_post_passes(10'000, 11'499));
  EXPECT_TRUE(room_post_passes(10'000, 11'500));
  EXPECT_FALSE(room_post_passes(10'000, 10'000));
}

// Every tenth element, starting at index 0, is a number. Indices 0 to 499 therefore hold 50
// numbers and 450 strings, running from "id1" to "id499". A lone string or a null gives no ids at
// all.
TEST(Receipts, StringsAmongTheFirst500Elements) {
  OrderedJson r = OrderedJson::array();
  for (int i = 0; i < 600; ++i) {
    if (i % 10 == 0)
      r.push_back(i);
    else
      r.push_back("id" + std::to_string(i));
  }
  auto ids = receipt_ids(r);
  ASSERT_EQ(ids.size(), 450u);  // 500 looked at, 50 of them numbers
  EXPECT_EQ(ids.front(), "id1");
  EXPECT_EQ(ids.back(), "id499");
  EXPECT_TRUE(receipt_ids(OrderedJson("id1")).empty());
  EXPECT_TRUE(receipt_ids(OrderedJson()).empty());
}

// The cases show days for a whole number of days, hours for a whole number of hours, and otherwise
// whole minutes rounded down. Only "hour" and "day" drop the plural at 1: 90 s reads "1 minutes"
// and 30 s reads "0 minutes". 5400 s is 1.5 hours, so it reads "90 minutes".
TEST(TimerText, DaysHoursOrMinutes) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "turned off disappearing messages"},
      {3'600, "set messages to disappear after 1 hour"},
      {7'200, "set messages to disappear after 2 hours"},
      {86'400, "set messages to disappear after 1 day"},
      {604'800, "set messages to disappear after 7 days"},
      {90, "set messages to disappear after 1 minutes"},
      {30, "set messages to disappear after 0 minutes"},
      {5'400, "set messages to disappear after 90 minutes"},
      {172'800, "set messages to disappear after 2 days"},
  };
  for (const auto& c : cases) EXPECT_EQ(timer_text(c.seconds), c.text) << c.seconds;
}

// message_if_author needs both the sender and the conversation to match. A "#here" row passes from
// any conversation, and message_in_convo also accepts "#here" for any conversation. An empty
// optional gives nothing.
TEST(StoredTarget, AuthorAndConversationChecks) {
  Message m;
  m.id = "m";
  m.sender = "a";
  m.convo = "a";
  EXPECT_TRUE(message_if_author(m, "a", "a"));
  EXPECT_FALSE(message_if_author(m, "b", "a")) << "another peer";
  EXPECT_FALSE(message_if_author(m, "a", "g:0123456789abcdef")) << "from another conversation";
  EXPECT_FALSE(message_if_author(std::nullopt, "a", "a"));
  EXPECT_TRUE(message_in_convo(m, "a"));
  EXPECT_FALSE(message_in_convo(m, "b"));

  Message here = m;
  here.convo = "#here";
  EXPECT_TRUE(message_if_author(here, "a", "g:0123456789abcdef")) << "a Here post from any conversation";
  EXPECT_TRUE(message_in_convo(here, "b"));
}

// Outside a group, an unaccepted peer's title gets " (message request)". In a group, the title is
// the group's name. owned_text prefixes "Name: " only when a group id is given.
TEST(ChatNotice, TitleAndBody) {
  Peer ann;
  ann.name = "Ann";
  EXPECT_EQ(notice_title("Ann", ann, ""), "Ann (message request)");
  EXPECT_EQ(notice_title("Hikers", ann, "0123456789abcdef"), "Hikers");
  ann.accepted = true;
  EXPECT_EQ(notice_title("Ann", ann, ""), "Ann");
  EXPECT_EQ(owned_text("0123456789abcdef", ann, "hi"), "Ann: hi");
  EXPECT_EQ(owned_text("", ann, "hi"), "hi");
}

}  // namespace
}  // namespace sorvane
