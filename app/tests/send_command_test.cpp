// The send and wave commands through the dispatcher, between complete
// applications: what the sender stores, what each recipient's radio is
// handed (opened with the recipient's keys) and when nothing happens at all.
#include <gtest/gtest.h>

#include "send_commands_fixture.h"
#include "sorvane/app/commands/send_bodies.h"
#include "sorvane/app/messenger/chat_rules.h"
#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/testing/log_capture.h"

namespace sorvane {
namespace {

using namespace app_test;
using nlohmann::json;

// These are the conversation ids the send command is given: Here, and a group.
const std::string kHere = "#here";
const std::string kGroup = "g:0123456789abcdef";

class Send : public MessageCommands {
 protected:
  // The command is expected to return null. replyTo is added only when the caller passes one, so
  // plain sends carry no such key.
  void send(const std::string& convo, const std::string& body, const std::string& kind = "text",
            json reply_to = nullptr) {
    json args = {{"convo", convo}, {"kind", kind}, {"body", body}};
    if (!reply_to.is_null()) args["replyTo"] = reply_to;
    ann->expect_null("send", args);
  }
};

// Trimming removes Unicode spaces such as no-break and ideographic spaces. Clipping counts
// characters, not bytes: é is two bytes, yet a chat keeps 2000 of them and Here keeps 500.
TEST_F(Send, ATextIsTrimmedClippedByCharactersStoredAndSent) {
  struct Case {
    std::string convo, body, stored;
  } cases[] = {
      {id(B), repeat("é", 2001), repeat("é", 2000)},
      {id(B), "  word  ", "word"},
      {id(B), "\u00a0\u2003word\u3000\n", "word"},
      {kHere, repeat("é", 501), repeat("é", 500)},
  };
  for (const auto& c : cases) {
    const int changes = mesh.ui(A).changes();
    send(c.convo, c.body);
    const Message r = rows(A, c.convo).back();
    EXPECT_EQ(r.body, c.stored) << c.convo;
    EXPECT_EQ(r.sender, id(A));
    EXPECT_TRUE(r.mine);
    // Text sent to Here is stored and sent as kind "room".
    EXPECT_EQ(r.kind, c.convo == kHere ? "room" : "text");
    EXPECT_EQ(r.id.size(), 20u);
    // The timestamp is the mesh clock's current time, and the id is 20 characters long.
    EXPECT_EQ(r.ts, now());
    EXPECT_GE(mesh.ui(A).changes(), changes + 1);
    // The wire copy is the one B's radio was handed, opened with B's keys. Its id and body must
    // match the stored row.
    const auto wire = sent(A, B, c.convo == kHere ? "room" : "text").back();
    EXPECT_EQ(wire.value("id", ""), r.id);
    EXPECT_EQ(wire.value("b", ""), c.stored);
    // With no chat timer and no reply, the "x" and "rp" keys are absent.
    EXPECT_FALSE(wire.contains("x"));
    EXPECT_FALSE(wire.contains("rp"));
  }
  // Delivered and acknowledged: the chat text climbs past "sent".
  const Message chat = rows(A, id(B)).back();
  EXPECT_TRUE(mesh.eventually([&] { return row(A, chat.id)->status == kStatusDelivered; }));
  EXPECT_EQ(row(B, chat.id)->body, "word");
}

// Blank bodies include no-break and line-separator characters and the sticker kind. After trimming
// nothing is left, so nothing is stored, sent or announced.
TEST_F(Send, BlankBodiesStoreSendAndAnnounceNothing) {
  const int changes = mesh.ui(A).changes();
  const std::size_t sends = radio_sends(A);
  for (const char* blank : {"", "   ", "\t\n\u00a0\u2028"}) {
    send(id(B), blank);
    send(kHere, blank);
    send(id(B), blank, "sticker");
  }
  EXPECT_TRUE(rows(A, id(B)).empty());
  EXPECT_TRUE(rows(A, kHere).empty());
  EXPECT_EQ(radio_sends(A), sends);
  EXPECT_EQ(mesh.ui(A).changes(), changes);
}

// The tint is added only for the exact value "1" ("1 " fails). It inserts "@" and the colour's hex
// before the tab. A handle that already has a tint, or a body without a tab, gets no new one.
// Outer spaces are trimmed first.
TEST_F(Send, StickersAreTintedWithTheOwnColourOnlyWhenThePreferenceIsExactlyOne) {
  struct Case {
    std::optional<std::string> tint;  // the preference, none: absent
    std::int64_t colour;
    std::string body, stored;
  } cases[] = {
      {"1", 0, "sor:hi\t👋", "sor:hi@0082fc\t👋"},
      {"1", 9, "sor:hi\t👋", "sor:hi@ff7a59\t👋"},
      {"1", 7, " sor:wave\t🙌 ", "sor:wave@ec4899\t🙌"},
      {std::nullopt, 0, "sor:hi\t👋", "sor:hi\t👋"},
      {"0", 0, "sor:hi\t👋", "sor:hi\t👋"},
      {"1 ", 0, "sor:hi\t👋", "sor:hi\t👋"},
      {"1", 0, "sor:hi@123abc\t👋", "sor:hi@123abc\t👋"},
      {"1", 0, "sor:hi", "sor:hi"},
  };
  // Each case either writes the preference or deletes its row, so an absent preference is tested
  // too.
  for (const auto& c : cases) {
    {
      auto db = db_lock(mesh[A]);
      if (c.tint) {
        ASSERT_TRUE(put_pref(*db, kPrefStickerTint, *c.tint));
      } else {
        ASSERT_EQ(db->exec("DELETE FROM prefs WHERE key='stickerTint'"), 0);
      }
    }
    // The colour is taken from the own card in live state at send time.
    live_lock(mesh[A])->me.color = c.colour;
    send(id(B), c.body, "sticker");
    const Message r = rows(A, id(B)).back();
    EXPECT_EQ(r.kind, "sticker");
    EXPECT_EQ(r.body, c.stored) << c.body;
    // Stickers travel as kind "text". "sk" holds the part before the tab and "b" the part after,
    // or "🙂" when the body has no tab.
    const auto wire = sent(A, B, "text").back();
    const auto tab = c.stored.find('\t');
    EXPECT_EQ(wire.value("sk", ""), c.stored.substr(0, tab));
    EXPECT_EQ(wire.value("b", ""), tab == std::string::npos ? "🙂" : c.stored.substr(tab + 1));
  }
}

TEST_F(Send, RefusedStickerHandlesStoreAndSendNothing) {
  const std::size_t sends = radio_sends(A);
  // The refused bodies are an uppercase pose, an empty pose, thirteen letters, no "sor:" prefix,
  // and a five-digit tint.
  for (const char* body : {"sor:Hi\t👋", "sor:\t👋", "sor:abcdefghijklm\t👋", "hi\t👋", "sor:hi@12345\t👋"}) {
    send(id(B), body, "sticker");
    send(kHere, body, "sticker");
  }
  pref(A, kPrefStickerTint, "1");
  live_lock(mesh[A])->me.color = 0;
  // Tinting does not rescue a body that lacks the "sor:" prefix.
  send(id(B), "hi\t👋", "sticker");  // tinted, still no handle
  EXPECT_TRUE(rows(A, id(B)).empty());
  EXPECT_TRUE(rows(A, kHere).empty());
  EXPECT_EQ(radio_sends(A), sends);

  // Twelve letters is the longest pose.
  send(id(B), "sor:abcdefghijkl\t👋", "sticker");
  // The accepted twelve-letter pose is tinted with the hex for colour 0.
  EXPECT_EQ(only_row(A, id(B)).body, "sor:abcdefghijkl@0082fc\t👋");
}

TEST_F(Send, AnyOtherKindSendsText) {
  // Only the exact kind "sticker" is special. Anything else, including an empty kind and
  // "Sticker", becomes "text", or "room" in Here.
  for (std::string kind : {"poll", "", "Sticker", "text"}) {
    send(id(B), "hello " + kind, kind);
    EXPECT_EQ(rows(A, id(B)).back().kind, "text") << kind;
    send(kHere, "hello " + kind, kind);
    EXPECT_EQ(rows(A, kHere).back().kind, "room") << kind;
  }
}

// B is already in reach and C is two hops away, so both get the Here message; D at three hops does
// not. All copies share the stored row's id.
TEST_F(Send, HereGoesOnceToThoseWithinTwoHopsWithOneId) {
  mesh.link(A, C, {.hops = 2});
  mesh.link(A, D, {.hops = 3});
  ASSERT_TRUE(mesh.eventually([&] {
    auto live = live_lock(mesh[A]);
    auto c = live->reachable.find(id(C));
    auto d = live->reachable.find(id(D));
    return c != live->reachable.end() && c->second.hops == 2 && d != live->reachable.end() && d->second.hops == 3;
  }));
  send(kHere, "anyone?");
  const Message r = only_row(A, kHere);
  EXPECT_EQ(r.kind, "room");
  EXPECT_EQ(r.status, kStatusSent);
  // Here messages expire one hour (3,600,000 ms) after their timestamp.
  EXPECT_EQ(r.expires, r.ts + 3'600'000);
  ASSERT_EQ(sent(A, B, "room").size(), 1u);
  ASSERT_EQ(sent(A, C, "room").size(), 1u);
  EXPECT_TRUE(sent(A, D, "room").empty()) << "three hops away is not Here";
  EXPECT_EQ(sent(A, B, "room")[0].value("id", ""), r.id);
  EXPECT_EQ(sent(A, C, "room")[0].value("id", ""), r.id);
  // B and C store the message under the sender's id.
  EXPECT_TRUE(mesh.eventually([&] { return row(B, r.id) && row(C, r.id); }));
}

TEST_F(Send, HereWithNobodyNearIsStoredUnsentAndWithSomeoneIsSentEvenIfTheHandOverFails) {
  // With everyone out of reach, the Here message is stored as queued and the radio is not used.
  for (std::size_t j : {B, C, D}) part(A, j);
  const std::size_t sends = radio_sends(A);
  send(kHere, "alone");
  Message r = only_row(A, kHere);
  EXPECT_EQ(r.status, kStatusQueued);
  EXPECT_EQ(r.expires, r.ts + 3'600'000);
  EXPECT_EQ(radio_sends(A), sends);

  // Ben comes near, but Ann's row of him can no longer seal anything: his
  // card is cleared once the card he presents on coming near is stored.
  const std::string unusable = "UPDATE peers SET card=x'', pub=x'' WHERE id='" + id(B) + "'";
  // The first clear is undone when B rejoins and presents his card.
  ASSERT_EQ(sql(A, unusable), 0);
  rejoin(A, B);
  // The second clear must wait until that card is stored, or the rejoin would restore it. Then
  // sealing for B fails.
  ASSERT_TRUE(mesh.eventually([&] { return !peer(A, id(B))->card.empty(); }));
  ASSERT_EQ(sql(A, unusable), 0);
  send(kHere, "hello?");
  r = rows(A, kHere).back();
  EXPECT_EQ(r.body, "hello?");
  EXPECT_EQ(r.status, kStatusSent);
  // The row is still marked sent although the hand-over failed, and the radio count is unchanged.
  EXPECT_EQ(radio_sends(A), sends);
}

TEST_F(Send, ARepliedMessageIsQuotedAndAnUnknownOneIgnored) {
  // The quote is the preview (a text's is one line of at most 100
  // characters), clipped to 120: a poll's question can be longer.
  const std::string question = repeat("ü", 130);
  struct Case {
    std::string kind, body, quote;
  } cases[] = {
      {"text", "line one\n" + repeat("é", 130), "line one " + repeat("é", 91)},
      {"poll", R"({"q":")" + question + R"(","o":["a","b"]})", "Poll: " + repeat("ü", 114)},
      {"sticker", "sor:hi\t👋", "Sticker 👋"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string quoted = "q" + std::to_string(n++);
    // The received row is deleted and reinserted with a new kind and body, keeping the same id to
    // reply to.
    Message m = received(A, B, quoted, id(B));
    ASSERT_EQ(sql(A, "DELETE FROM messages WHERE id='" + quoted + "'"), 0);
    m.kind = c.kind;
    m.body = c.body;
    ASSERT_TRUE(insert_message(*db_lock(mesh[A]), m));
    // The reply is stored with reply_to, quote and quote author, which travel as "rp", "rq" and
    // "ra".
    send(id(B), "answer", "text", quoted);
    const Message r = rows(A, id(B)).back();
    EXPECT_EQ(r.reply_to, quoted);
    EXPECT_EQ(r.quote, c.quote) << c.kind;
    EXPECT_EQ(r.quote_author, id(B));
    const auto wire = sent(A, B, "text").back();
    EXPECT_EQ(wire.value("rp", ""), quoted);
    EXPECT_EQ(wire.value("rq", ""), c.quote);
    EXPECT_EQ(wire.value("ra", ""), id(B));
  }
  // An own message is quoted under the own id.
  own_text(A, "mine", id(B), "earlier");
  // Quoting the own message uses A's id as the author.
  send(id(B), "and again", "text", "mine");
  EXPECT_EQ(rows(A, id(B)).back().quote, "earlier");
  EXPECT_EQ(rows(A, id(B)).back().quote_author, id(A));

  // An unknown replyTo is dropped: the message is sent plain, with no reply fields stored or sent.
  send(id(B), "to nothing", "text", "nope");
  const Message r = rows(A, id(B)).back();
  EXPECT_EQ(r.body, "to nothing");
  EXPECT_FALSE(r.reply_to);
  EXPECT_FALSE(r.quote);
  EXPECT_FALSE(r.quote_author);
  const auto wire = sent(A, B, "text").back();
  EXPECT_EQ(wire.value("b", ""), "to nothing");
  EXPECT_FALSE(wire.contains("rp"));
}

TEST_F(Send, AMessageRequestIsAcceptedAndAStrangerGetsNothing) {
  // accept(A, B, false) turns B into a message request, and sending to him accepts it.
  accept(A, B, false);
  send(id(B), "yes, hi");
  EXPECT_TRUE(peer(A, id(B))->accepted);
  EXPECT_EQ(only_row(A, id(B)).body, "yes, hi");

  const std::string stranger = "00000000000000ff";
  const std::size_t sends = radio_sends(A);
  // A stranger with no peer row gets nothing: no row is stored, no peer row is created and the
  // radio is not used.
  send(stranger, "who?");
  EXPECT_TRUE(rows(A, stranger).empty());
  EXPECT_FALSE(peer(A, stranger));
  EXPECT_EQ(radio_sends(A), sends);
}

TEST_F(Send, TheChatTimerSetsExpiryAndX) {
  // The chat timer is in seconds. The row expires timer × 1000 ms after its timestamp, and the
  // wire copy carries the timer as "x". A timer of 0 means no expiry and no "x".
  set_timer(A, id(B), 300);
  send(id(B), "brief");
  Message r = rows(A, id(B)).back();
  EXPECT_EQ(r.expires, r.ts + 300'000);
  auto wire = sent(A, B, "text").back();
  EXPECT_EQ(wire.value("x", 0), 300);

  set_timer(A, id(B), 0);
  send(id(B), "stays");
  r = rows(A, id(B)).back();
  EXPECT_EQ(r.expires, 0);
  wire = sent(A, B, "text").back();
  EXPECT_EQ(wire.value("b", ""), "stays");
  EXPECT_FALSE(wire.contains("x"));
}

TEST_F(Send, AGroupMessageGoesToEachOtherMemberAndAGroupLeftTakesNone) {
  // Only the other members, B and C, get the message. "g" carries the group id without its "g:"
  // prefix, and "x" carries the group's timer.
  group(A, kGroup, {A, B, C});
  set_timer(A, kGroup, 60);
  send(kGroup, "hi all");
  const Message r = only_row(A, kGroup);
  EXPECT_EQ(r.expires, r.ts + 60'000);
  for (std::size_t j : {B, C}) {
    ASSERT_EQ(sent(A, j, "text").size(), 1u) << j;
    const auto wire = sent(A, j, "text")[0];
    EXPECT_EQ(wire.value("id", ""), r.id);
    EXPECT_EQ(wire.value("g", ""), "0123456789abcdef");
    EXPECT_EQ(wire.value("x", 0), 60);
  }
  EXPECT_TRUE(sent(A, D, "text").empty());
  EXPECT_TRUE(mesh.eventually([&] { return row(A, r.id)->status >= kStatusSent; }));

  // Marking the group as left makes further sends store and send nothing.
  group(A, kGroup, {A, B, C}, false);
  const std::size_t sends = radio_sends(A);
  send(kGroup, "still there?");
  EXPECT_EQ(rows(A, kGroup).size(), 1u);
  EXPECT_EQ(radio_sends(A), sends);

  // A display row without its group row is no group either.
  ASSERT_EQ(sql(A, "DELETE FROM groups"), 0);
  send(kGroup, "hello?");
  EXPECT_EQ(rows(A, kGroup).size(), 1u);
  EXPECT_EQ(radio_sends(A), sends);
}

TEST_F(Send, AMessageTheStoreRefusesIsNeitherSentNorAnnounced) {
  LogCapture log("sorvane_desktop");
  // The temporary trigger aborts every insert into messages.
  ASSERT_EQ(sql(A, "CREATE TEMP TRIGGER refuse BEFORE INSERT ON messages "
                                   "BEGIN SELECT RAISE(ABORT, 'disk is full'); END"),
            0);
  const int changes = mesh.ui(A).changes();
  const std::size_t sends = radio_sends(A);
  send(id(B), "lost?");
  send(kHere, "lost?");
  // A chat send, a Here send and a wave each log one "not stored" error, making three, and none
  // reaches the radio or the window.
  ann->expect_null("wave", {{"id", id(B)}});
  EXPECT_EQ(radio_sends(A), sends);
  EXPECT_EQ(mesh.ui(A).changes(), changes);
  std::size_t errors = 0;
  for (const auto& e : log.entries())
    if (e.level == spdlog::level::err && e.text.find("not stored") != std::string::npos) ++errors;
  EXPECT_EQ(errors, 3u);
}

// ---------------------------------------------------------------- wave

TEST_F(Send, AWaveAcceptsTheRequestNeverExpiresAndIsSentWhenThePeerIsNear) {
  // A wave accepts the request, ignores the chat timer (expires stays 0) and is queued while B is
  // out of reach.
  accept(A, B, false);
  set_timer(A, id(B), 300);
  part(A, B);
  ann->expect_null("wave", {{"id", id(B)}});
  EXPECT_TRUE(peer(A, id(B))->accepted);
  Message r = only_row(A, id(B));
  EXPECT_EQ(r.kind, "wave");
  EXPECT_EQ(r.body, "👋");
  EXPECT_EQ(r.status, kStatusQueued);
  EXPECT_EQ(r.expires, 0);
  EXPECT_TRUE(r.mine);

  // Out of reach it waits; in reach it goes under the row's id.
  rejoin(A, B);
  // Once B is near, the queued wave is delivered under the row's id.
  ASSERT_TRUE(mesh.eventually([&] { return row(B, r.id).has_value(); }));
  EXPECT_EQ(row(B, r.id)->kind, "wave");
  EXPECT_TRUE(mesh.eventually([&] { return row(A, r.id)->status >= kStatusSent; }));

  // A second wave while B is near is handed over at once. Its wire copy carries an id but no body
  // or timer.
  ann->expect_null("wave", {{"id", id(B)}});
  r = rows(A, id(B)).back();
  EXPECT_GE(r.status, kStatusSent) << "handed over at once";
  const auto wire = sent(A, B, "wave").back();
  EXPECT_EQ(wire.value("id", ""), r.id);
  EXPECT_FALSE(wire.contains("b"));
  EXPECT_FALSE(wire.contains("x"));

  const std::size_t sends = radio_sends(A);
  // A wave to an id with no peer row stores and sends nothing.
  ann->expect_null("wave", {{"id", "00000000000000ff"}});
  EXPECT_TRUE(rows(A, "00000000000000ff").empty());
  EXPECT_EQ(radio_sends(A), sends);
}

TEST(StickerTint, TheEightColoursByTheLowThreeBits) {
  const char* want[] = {"0082fc", "ff7a59", "14b8a6", "f5a524", "a855f7", "22c55e", "0ea5e9", "ec4899"};
  // Only the low three bits choose the colour. Index 9 gives the second entry, and -1 has all low
  // bits set and gives the eighth.
  for (std::int64_t i = 0; i < 16; ++i) EXPECT_EQ(tint_colour(i), want[i & 7]) << i;
  EXPECT_EQ(tint_colour(-1), "ec4899");
}

}  // namespace
}  // namespace sorvane
