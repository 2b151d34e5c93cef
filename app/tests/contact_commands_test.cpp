// accept and set_timer through the dispatcher, between complete applications.
#include <limits>

#include <gtest/gtest.h>

#include "send_commands_fixture.h"
#include "sorvane/app/commands/contact_bodies.h"
#include "sorvane/app/messenger/read_state.h"

namespace sorvane {
namespace {

using namespace app_test;
using nlohmann::json;

// Adds two helpers to the MessageCommands fixture; every timer change in these tests is Ann's,
// made through the dispatcher.
class ContactCommands : public MessageCommands {
 protected:
  // The call must be taken and answered with null; `secs` is JSON so the tests can also pass
  // values that are not integers.
  void set_timer_of(const std::string& convo, json secs) { ann->expect_null("set_timer", {{"id", convo}, {"secs", secs}}); }
  // Only system rows are kept, in the order `rows` gives them, so the timer notices can be
  // compared without the chat text around them.
  std::vector<std::string> lines(std::size_t i, const std::string& convo) {
    std::vector<std::string> out;
    for (const auto& r : rows(i, convo))
      if (r.kind == "sys") out.push_back(r.body);
    return out;
  }
};

TEST_F(ContactCommands, TheTimerIsClampedStoredWrittenAndSent) {
  // `stored` is `secs` clamped into 0 to 604800. For example, 1000000 is stored as 604800 and
  // reads "7 days", while -5 and the smallest int64 become 0 and read "turned off". The line
  // counts whole units, so 90 reads "1 minutes".
  struct Case {
    std::int64_t secs, stored;
    std::string line;
  } cases[] = {
      {-5, 0, "You turned off disappearing messages"},
      {0, 0, "You turned off disappearing messages"},
      {90, 90, "You set messages to disappear after 1 minutes"},
      {300, 300, "You set messages to disappear after 5 minutes"},
      {3600, 3600, "You set messages to disappear after 1 hour"},
      {7200, 7200, "You set messages to disappear after 2 hours"},
      {86400, 86400, "You set messages to disappear after 1 day"},
      {604800, 604800, "You set messages to disappear after 7 days"},
      {1000000, 604800, "You set messages to disappear after 7 days"},
      {std::numeric_limits<std::int64_t>::min(), 0, "You turned off disappearing messages"},
  };
  // Counts calls so far: each call, including a repeat of the previous value, must add exactly one
  // "timer" wire from Ann to Ben.
  std::size_t n = 0;
  for (const auto& c : cases) {
    set_timer_of(id(B), c.secs);
    ++n;
    EXPECT_EQ(peer(A, id(B))->timer, c.stored) << c.secs;
    const Message line = rows(A, id(B)).back();
    EXPECT_EQ(line.kind, "sys");
    EXPECT_EQ(line.body, c.line) << c.secs;
    EXPECT_EQ(line.sender, id(A));
    EXPECT_TRUE(line.mine);
    EXPECT_EQ(line.status, kStatusIncomingRead);
    EXPECT_EQ(line.expires, 0);
    // The notice is Ann's own, already read, never expiring, and stamped with the mesh clock's
    // current time.
    EXPECT_EQ(line.ts, now());
    const auto wires = sent(A, B, "timer");
    ASSERT_EQ(wires.size(), n);
    // The wire carries the stored value, not the requested one, under "x", with no "b" or "r"
    // fields.
    EXPECT_EQ(wires.back().value("x", -1), c.stored) << c.secs;
    EXPECT_FALSE(wires.back().contains("b"));
    EXPECT_FALSE(wires.back().contains("r"));
  }
  // Ben's side follows: his timer and his line about Ann.
  ASSERT_TRUE(mesh.eventually([&] { return peer(B, id(A))->timer == 0 && lines(B, id(A)).size() == n; }));
  EXPECT_EQ(lines(B, id(A)).back(), "Ann turned off disappearing messages");
}

// Setting the same value again is not skipped: each call writes its own line and sends its own
// wire.
TEST_F(ContactCommands, TheSameTimerAgainWritesAnotherLineAndSendsAgain) {
  set_timer_of(id(B), 300);
  set_timer_of(id(B), 300);
  EXPECT_EQ(lines(A, id(B)), (std::vector<std::string>{"You set messages to disappear after 5 minutes",
                                                       "You set messages to disappear after 5 minutes"}));
  EXPECT_EQ(sent(A, B, "timer").size(), 2u);
}

// A "g:" conversation keeps the timer and its line locally; the radio send count stays unchanged.
TEST_F(ContactCommands, AGroupTimerStaysHomeAndAPeerOutOfReachGetsItOnContact) {
  const std::string gid = "g:0123456789abcdef";
  group(A, gid, {A, B, C});
  const std::size_t sends = radio_sends(A);
  set_timer_of(gid, 3600);
  EXPECT_EQ(peer(A, gid)->timer, 3600);
  EXPECT_EQ(lines(A, gid), std::vector<std::string>{"You set messages to disappear after 1 hour"});
  EXPECT_EQ(radio_sends(A), sends);

  // A stranger: the line is written, nothing is stored of them or sent.
  set_timer_of("00000000000000ff", 60);
  // An unknown id gets its line, but no peer record is made for it.
  EXPECT_FALSE(peer(A, "00000000000000ff"));
  EXPECT_EQ(lines(A, "00000000000000ff"), std::vector<std::string>{"You set messages to disappear after 1 minutes"});
  EXPECT_EQ(radio_sends(A), sends);

  // Out of reach: it waits for the person and goes once they are back.
  part(A, B);
  set_timer_of(id(B), 60);
  EXPECT_EQ(peer(A, id(B))->timer, 60);
  EXPECT_EQ(peer(B, id(A))->timer, 0);
  rejoin(A, B);
  // B keeps the timer first and writes its line just after: wait for both.
  ASSERT_TRUE(mesh.eventually([&] { return peer(B, id(A))->timer == 60 && !lines(B, id(A)).empty(); }));
  // The held change goes out once, not once per retry.
  EXPECT_EQ(sent(A, B, "timer").size(), 1u);
  EXPECT_EQ(lines(B, id(A)), std::vector<std::string>{"Ann set messages to disappear after 1 minutes"});
}

// Each value is taken by the dispatcher and then rejected, leaving no line and the timer still at
// 0.
TEST_F(ContactCommands, SecsMustBeAnInteger) {
  for (const json& secs : {json(3.5), json("300"), json(nullptr)}) {
    const auto a = ann->call("set_timer", {{"id", id(B)}, {"secs", secs}});
    EXPECT_TRUE(a.handled);
    EXPECT_FALSE(a.ok) << secs.dump();
  }
  EXPECT_TRUE(lines(A, id(B)).empty());
  EXPECT_EQ(peer(A, id(B))->timer, 0);
}

// ---------------------------------------------------------------- accept

TEST_F(ContactCommands, AcceptingARequestReadsItAndSendsTheHeldBackReceipt) {
  // Ben is held as an unaccepted request, so his message stays unread until Ann accepts.
  accept(A, B, false);
  ben->expect_null("send", {{"convo", id(A)}, {"kind", "text"}, {"body", "hello?"}});
  const std::string msg = rows(B, id(A)).back().id;
  ASSERT_TRUE(mesh.eventually([&] { return row(A, msg).has_value(); }));
  EXPECT_EQ(row(A, msg)->status, kStatusUnread);

  // Accepting reads the message and sends one receipt naming it under "r"; Ben's copy then reaches
  // kStatusRead.
  ann->expect_null("accept", {{"id", id(B)}});
  EXPECT_TRUE(peer(A, id(B))->accepted);
  EXPECT_EQ(row(A, msg)->status, kStatusIncomingRead);
  ASSERT_EQ(sent(A, B, "read").size(), 1u);
  EXPECT_EQ(sent(A, B, "read")[0]["r"], OrderedJson::array({msg}));
  EXPECT_TRUE(mesh.eventually([&] { return row(B, msg)->status == kStatusRead; }));
}

TEST_F(ContactCommands, AcceptingAnAcceptedPeerMarksReadAsUsual) {
  received(A, B, "u1", id(B));
  ann->expect_null("accept", {{"id", id(B)}});
  EXPECT_TRUE(peer(A, id(B))->accepted);
  EXPECT_EQ(row(A, "u1")->status, kStatusIncomingRead);
  ASSERT_EQ(sent(A, B, "read").size(), 1u);
}

TEST_F(ContactCommands, AcceptingSendsTheReceiptsHeldBackForWhatWasReadAsARequest) {
  accept(A, B, false);
  ben->expect_null("send", {{"convo", id(A)}, {"kind", "text"}, {"body", "hello?"}});
  const std::string first = rows(B, id(A)).back().id;
  ASSERT_TRUE(mesh.eventually([&] { return row(A, first).has_value(); }));
  // A long backlog read while it was a request, as Ben's own rows and Ann's copies.
  std::vector<std::string> ids{first};
  // 700 messages are more than fit in one receipt, so the held-back receipts must be split into
  // batches.
  for (int i = 0; i < 700; ++i) {
    const std::string msg = new_message_id();
    received(A, B, msg, id(B));
    own_text(B, msg, id(A), "earlier " + std::to_string(i));
    // Ben's copies are raised to delivered so the receipts can lift them to read.
    ASSERT_TRUE(raise_statuses(*db_lock(mesh[B]), {msg}, kStatusDelivered, std::nullopt));
    ids.push_back(msg);
  }
  // Opening a request reads its rows without sending any receipt.
  ann->expect_null("open_chat", {{"id", id(B)}});
  EXPECT_EQ(row(A, first)->status, kStatusIncomingRead);
  EXPECT_TRUE(sent(A, B, "read").empty()) << "a request is read without a receipt";
  // Arrives after the open, so only the accept reads it.
  received(A, B, "still-unread", id(B));

  ann->expect_null("accept", {{"id", id(B)}});
  EXPECT_TRUE(peer(A, id(B))->accepted);
  EXPECT_EQ(row(A, "still-unread")->status, kStatusIncomingRead);
  auto all_read = [&] {
    for (const auto& msg : ids)
      if (row(B, msg)->status != kStatusRead) return false;
    return true;
  };
  EXPECT_TRUE(mesh.eventually(all_read, std::chrono::seconds(20))) << "Ben learns of everything Ann read";
  std::vector<std::string> named;
  for (const auto& receipt : sent(A, B, "read")) {
    // Each receipt names at most kReceiptIds ids, and every id appears in exactly one receipt.
    EXPECT_LE(receipt["r"].size(), kReceiptIds);
    for (const auto& msg : receipt["r"]) named.push_back(msg.get<std::string>());
  }
  for (const auto& msg : ids) EXPECT_EQ(std::count(named.begin(), named.end(), msg), 1) << msg;
  EXPECT_EQ(std::count(named.begin(), named.end(), "still-unread"), 1);

  // Accepting again owes nothing more.
  const std::size_t receipts = sent(A, B, "read").size();
  // Nothing is owed after the first accept, so no new receipt is sent.
  ann->expect_null("accept", {{"id", id(B)}});
  EXPECT_EQ(sent(A, B, "read").size(), receipts);
}

TEST_F(ContactCommands, NoReceiptOnAcceptWithReceiptsOff) {
  accept(A, C, false);
  pref(A, kPrefReadReceipts, "0");
  // u1 is already read; only u2 is left for the accept to read.
  received(A, C, "u1", id(C), "text", kStatusIncomingRead);
  received(A, C, "u2", id(C));
  ann->expect_null("accept", {{"id", id(C)}});
  EXPECT_TRUE(peer(A, id(C))->accepted);
  EXPECT_EQ(row(A, "u2")->status, kStatusIncomingRead);
  // With read receipts off, the accept reads the rows but sends no receipt.
  EXPECT_TRUE(sent(A, C, "read").empty());
}

// The stranger has no peer record to accept: its rows become read and the window is told of a
// change.
TEST_F(ContactCommands, AcceptingAStrangerOnlyMarksItsConversationRead) {
  const std::string stranger = "00000000000000ff";
  received(A, B, "u1", stranger);
  const int changes = mesh.ui(A).changes();
  ann->expect_null("accept", {{"id", stranger}});
  EXPECT_FALSE(peer(A, stranger));
  EXPECT_EQ(row(A, "u1")->status, kStatusIncomingRead);
  EXPECT_GT(mesh.ui(A).changes(), changes);
}

// Checks the clamp at both ends, with one value just past the top and one just below zero.
TEST(TimerClamp, IntoZeroToSevenDays) {
  EXPECT_EQ(clamped_timer(std::numeric_limits<std::int64_t>::max()), 604'800);
  EXPECT_EQ(clamped_timer(604'801), 604'800);
  EXPECT_EQ(clamped_timer(1), 1);
  EXPECT_EQ(clamped_timer(-1), 0);
}

}  // namespace
}  // namespace sorvane
