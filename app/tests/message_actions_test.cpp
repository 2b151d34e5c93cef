// The commands on stored messages and on the conversation in the window
// (react, edit, delete, typing, open_chat) through the dispatcher, between
// complete applications.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "send_commands_fixture.h"
#include "sorvane/app/messenger/wire_message.h"

namespace sorvane::message_actions_test {
namespace {

using namespace app_test;
using nlohmann::json;
using namespace std::chrono_literals;

// The Here room's conversation key: reactions to its posts go only to peers within two hops, and
// typing there is never sent.
const std::string kHere = "#here";
// A group conversation key; wires for this group carry only the part after "g:", so the "g" field
// is expected to be "0123456789abcdef".
const std::string kGroup = "g:0123456789abcdef";

// Thin wrappers that issue each message command from A's side with the JSON fields the dispatcher
// takes, plus a reader for one stored row's reactions.
class Actions : public MessageCommands {
 protected:
  void react(const std::string& msg, const std::string& emoji) {
    ann->expect_null("react", {{"id", msg}, {"emoji", emoji}});
  }
  void edit(const std::string& msg, const std::string& text) {
    ann->expect_null("edit", {{"id", msg}, {"text", text}});
  }
  void erase(const std::string& msg, bool everyone) {
    ann->expect_null("delete", {{"id", msg}, {"everyone", everyone}});
  }
  void typing(const std::string& convo) { ann->expect_null("typing", {{"convo", convo}}); }
  // An absent row gives empty Reactions, so a missing message and one with no reactions compare
  // the same.
  Reactions reactions(std::size_t i, const std::string& msg) {
    auto r = row(i, msg);
    return r ? r->reactions : Reactions{};
  }
};

// ---------------------------------------------------------------- react

TEST_F(Actions, ReactingTwiceWithOneEmojiTakesItBackAndBothMessagesCarryIt) {
  // B sends first so that A holds a received message; its id is read from B's own last row and
  // then awaited at A.
  ben->expect_null("send", {{"convo", id(A)}, {"kind", "text"}, {"body", "lunch?"}});
  const std::string m1 = rows(B, id(A)).back().id;
  ASSERT_TRUE(mesh.eventually([&] { return row(A, m1).has_value(); }));

  react(m1, "👍");
  EXPECT_EQ(reactions(A, m1), (Reactions{{id(A), "👍"}}));
  ASSERT_TRUE(mesh.eventually([&] { return reactions(B, m1) == Reactions{{id(A), "👍"}}; }));

  // The same emoji again withdraws the reaction, yet its wire still carries the emoji in "b"; only
  // an empty reaction leaves "b" out.
  react(m1, "👍");
  EXPECT_TRUE(reactions(A, m1).empty());
  const auto wires = sent(A, B, "react");
  ASSERT_EQ(wires.size(), 2u);
  for (const auto& w : wires) {
    EXPECT_EQ(w.value("b", ""), "👍");
    EXPECT_EQ(w.value("r", ""), m1);
    EXPECT_FALSE(w.contains("g"));
  }
  // Each wire gets a fresh id, so the withdrawal is a separate message rather than a repeat of the
  // first.
  EXPECT_NE(wires[0].value("id", ""), wires[1].value("id", "")) << "each a fresh id";
  EXPECT_TRUE(mesh.eventually([&] { return reactions(B, m1).empty(); }));

  // A different emoji replaces the earlier one instead of adding a second entry for A.
  react(m1, "👍");
  react(m1, "❤️");
  EXPECT_EQ(reactions(A, m1), (Reactions{{id(A), "❤️"}})) << "another emoji replaces the first";
}

TEST_F(Actions, AReactionIsClippedToEightCharactersAndAnEmptyOneTakesItBack) {
  received(A, B, "m1", id(B));
  // Ten characters are cut to eight, "abcdefghij" becoming "abcdefgh", both in the row and on the
  // wire.
  react("m1", "abcdefghij");
  EXPECT_EQ(reactions(A, "m1"), (Reactions{{id(A), "abcdefgh"}}));
  EXPECT_EQ(sent(A, B, "react").back().value("b", ""), "abcdefgh");

  // An empty emoji withdraws the reaction, and the wire then has "r" but no "b".
  react("m1", "");
  EXPECT_TRUE(reactions(A, "m1").empty());
  const auto wire = sent(A, B, "react").back();
  EXPECT_FALSE(wire.contains("b"));
  EXPECT_EQ(wire.value("r", ""), "m1");

  // Not trimmed: a blank is a reaction of its own.
  react("m1", " ");
  EXPECT_EQ(reactions(A, "m1"), (Reactions{{id(A), " "}}));
}

// Poll votes travel as reactions "v:N". Traced: v:2 is stored, v:0 replaces it, and v:0 again
// withdraws it; "b" carries the vote each time, even on withdrawal.
TEST_F(Actions, APollVoteReplacesTheEarlierOneAndTheSameVoteWithdrawsIt) {
  received(A, B, "p1", id(B), "poll");
  struct Step {
    std::string vote;
    Reactions after;
  } steps[] = {
      {"v:2", {{id(A), "v:2"}}},
      {"v:0", {{id(A), "v:0"}}},
      {"v:0", {}},
  };
  for (const auto& s : steps) {
    react("p1", s.vote);
    EXPECT_EQ(reactions(A, "p1"), s.after) << s.vote;
    EXPECT_EQ(sent(A, B, "react").back().value("b", ""), s.vote);
  }
}

TEST_F(Actions, AReactionToAHerePostGoesToWhoeverIsWithinTwoHopsNow) {
  received(A, B, "h1", kHere, "room");
  // D is linked at three hops and C parted; the wait makes sure A's live state already sees D at
  // three hops before reacting.
  mesh.link(A, D, {.hops = 3});
  part(A, C);
  ASSERT_TRUE(mesh.eventually([&] {
    auto live = live_lock(mesh[A]);
    auto d = live->reachable.find(id(D));
    return d != live->reachable.end() && d->second.hops == 3;
  }));
  react("h1", "🔥");
  EXPECT_EQ(sent(A, B, "react").size(), 1u);
  EXPECT_TRUE(sent(A, C, "react").empty()) << "out of reach";
  EXPECT_TRUE(sent(A, D, "react").empty()) << "three hops away";
}

TEST_F(Actions, AGroupReactionGoesToTheOtherMembersWithTheGroupKey) {
  // Members A, B and C: the reaction goes to B and C, never to A itself or to non-member D.
  group(A, kGroup, {A, B, C});
  received(A, B, "g1", kGroup);
  react("g1", "🎉");
  for (std::size_t j : {B, C}) {
    ASSERT_EQ(sent(A, j, "react").size(), 1u) << j;
    EXPECT_EQ(sent(A, j, "react")[0].value("g", ""), "0123456789abcdef");
  }
  EXPECT_TRUE(sent(A, D, "react").empty());
}

// Every command on an id with no row leaves the radio send count and the UI change count
// untouched.
TEST_F(Actions, UnknownMessagesChangeNothing) {
  const std::size_t sends = radio_sends(A);
  const int changes = mesh.ui(A).changes();
  react("nope", "👍");
  edit("nope", "new");
  erase("nope", true);
  erase("nope", false);
  EXPECT_EQ(radio_sends(A), sends);
  EXPECT_EQ(mesh.ui(A).changes(), changes);
}

// ---------------------------------------------------------------- edit

TEST_F(Actions, AnOwnTextCanBeEditedForFifteenMinutes) {
  // Ages of 900'000 and 900'001 ms put t1 exactly at fifteen minutes, still editable, and t2 one
  // millisecond past, refused.
  own_text(A, "t1", id(B), "first", 900'000);
  own_text(A, "t2", id(B), "second", 900'001);
  // Surrounding blanks are trimmed before storing and sending, so the body becomes "first,
  // better".
  edit("t1", "  first, better  ");
  edit("t2", "second, better");
  EXPECT_EQ(row(A, "t1")->body, "first, better");
  EXPECT_TRUE(row(A, "t1")->edited);
  EXPECT_EQ(row(A, "t2")->body, "second");
  EXPECT_FALSE(row(A, "t2")->edited);
  const auto wires = sent(A, B, "edit");
  ASSERT_EQ(wires.size(), 1u);
  EXPECT_EQ(wires[0].value("r", ""), "t1");
  EXPECT_EQ(wires[0].value("b", ""), "first, better");
}

TEST_F(Actions, AnEditIsClippedToItsKindsLimit) {
  own_text(A, "h1", kHere, "post", 0, "room");
  own_text(A, "t1", id(B), "text");
  // Limits counted in characters, not bytes: each "é" is two UTF-8 bytes, yet a Here post keeps
  // 500 of them and a text 2000.
  edit("h1", repeat("é", 600));
  edit("t1", repeat("é", 2100));
  EXPECT_EQ(row(A, "h1")->body, repeat("é", 500));
  EXPECT_EQ(row(A, "t1")->body, repeat("é", 2000));
  // B gets both edits: the Here one as a near peer and the text as the chat's peer; C only the
  // Here one.
  EXPECT_EQ(sent(A, B, "edit").size(), 2u) << "Ben is near (Here) and the chat's peer";
  EXPECT_EQ(sent(A, C, "edit").size(), 1u) << "Cy is near";
}

TEST_F(Actions, EditsThatChangeNothingSendNothing) {
  own_text(A, "t1", id(B), "same");
  own_text(A, "s1", id(B), "sor:hi\t👋", 0, "sticker");
  own_text(A, "w1", id(B), "👋", 0, "wave");
  received(A, B, "r1", id(B));
  const int changes = mesh.ui(A).changes();
  // Only blanks around the same body trim to "same", and an all-blank edit is refused; stickers,
  // waves and received messages are never edited.
  edit("t1", "  same \n");
  edit("t1", " \t ");
  edit("s1", "sor:ho\t👋");
  edit("w1", "hi");
  edit("r1", "not yours");
  EXPECT_EQ(row(A, "t1")->body, "same");
  EXPECT_FALSE(row(A, "t1")->edited);
  EXPECT_EQ(row(A, "s1")->body, "sor:hi\t👋");
  EXPECT_EQ(row(A, "w1")->body, "👋");
  EXPECT_EQ(row(A, "r1")->body, "hello from " + id(B));
  EXPECT_TRUE(sent(A, B, "edit").empty());
  EXPECT_EQ(mesh.ui(A).changes(), changes);
}

// ---------------------------------------------------------------- delete

TEST_F(Actions, DeletingAnOwnPhotoForEveryoneForgetsItsFileAndTellsTheGroup) {
  group(A, kGroup, {A, B, C});
  own_text(A, "ph", kGroup, R"({"fid":"ph"})", 0, "image");
  // Gives the photo a reaction first so the test can see that deleting for everyone clears it.
  ASSERT_EQ(sql(A, R"(UPDATE messages SET reactions='{"x":"👍"}' WHERE id='ph')"), 0);
  erase("ph", true);
  // Deleting a photo asks the media store to forget its file id.
  EXPECT_EQ(media->forgotten(), std::vector<std::string>{"ph"});
  const auto r = row(A, "ph");
  ASSERT_TRUE(r);
  // Deleting for everyone keeps a "deleted" row with empty body and no reactions, a tombstone
  // rather than a removal.
  EXPECT_EQ(r->kind, "deleted");
  EXPECT_EQ(r->body, "");
  EXPECT_TRUE(r->reactions.empty());
  for (std::size_t j : {B, C}) {
    ASSERT_EQ(sent(A, j, "del").size(), 1u) << j;
    const auto w = sent(A, j, "del")[0];
    EXPECT_EQ(w.value("r", ""), "ph");
    EXPECT_FALSE(w.contains("b"));
    // The "del" wire names the message in "r", carries the group key and no body.
    EXPECT_EQ(w.value("g", ""), "0123456789abcdef");
  }
  EXPECT_TRUE(sent(A, D, "del").empty());
}

TEST_F(Actions, DeletingForMeOrSomeoneElsesMessageRemovesTheRowHereOnly) {
  own_text(A, "ph", id(B), R"({"fid":"ph"})", 0, "image");
  own_text(A, "t1", id(B), "mine");
  received(A, B, "r1", id(B));
  received(A, B, "r2", id(B), "voice");
  const std::size_t sends = radio_sends(A);
  // Deleting for me, or any delete of a received message, removes the row here and sends nothing.
  erase("ph", false);
  erase("t1", false);
  erase("r1", true);
  erase("r2", true);
  for (const char* msg : {"ph", "t1", "r1", "r2"}) EXPECT_FALSE(row(A, msg)) << msg;
  // Only rows with files, the image and the voice note, are forgotten in the media store; the
  // texts are not.
  EXPECT_EQ(media->forgotten(), (std::vector<std::string>{"ph", "r2"}));
  EXPECT_EQ(radio_sends(A), sends);
}

TEST_F(Actions, AnOwnTextDeletedForEveryoneIsDeletedAtThePeerToo) {
  ann->expect_null("send", {{"convo", id(B)}, {"kind", "text"}, {"body", "oops"}});
  const std::string msg = only_row(A, id(B)).id;
  ASSERT_TRUE(mesh.eventually([&] { return row(B, msg).has_value(); }));
  erase(msg, true);
  ASSERT_TRUE(row(A, msg));
  EXPECT_EQ(row(A, msg)->kind, "deleted");
  EXPECT_TRUE(mesh.eventually([&] {
    auto r = row(B, msg);
    return r && r->kind == "deleted";
  }));
  // A text has no file, so nothing is forgotten.
  EXPECT_TRUE(media->forgotten().empty());
}

// ---------------------------------------------------------------- out of reach

TEST_F(Actions, ChangesMadeOutOfReachArriveOnContactInOrderAndOnce) {
  ann->expect_null("send", {{"convo", id(B)}, {"kind", "text"}, {"body", "draft"}});
  const std::string edited = rows(A, id(B)).back().id;
  ann->expect_null("send", {{"convo", id(B)}, {"kind", "text"}, {"body", "oops"}});
  const std::string deleted = rows(A, id(B)).back().id;
  ben->expect_null("send", {{"convo", id(A)}, {"kind", "text"}, {"body", "lunch?"}});
  // Found by its text: Ann's texts reach Ben on their own time and, at one
  // clock reading, may stand after his own.
  std::string reacted;
  // Searching by text because A's messages may stand after B's own at one clock reading, so the
  // last row is not reliable.
  for (const auto& r : rows(B, id(A)))
    if (r.mine && r.body == "lunch?") reacted = r.id;
  ASSERT_FALSE(reacted.empty());
  ASSERT_TRUE(mesh.eventually([&] { return row(B, edited) && row(B, deleted) && row(A, reacted); }));

  // While parted, edits, the reaction, the delete and the timer change wait; B still shows "draft"
  // and "text".
  part(A, B);
  edit(edited, "second");
  edit(edited, "third");
  react(reacted, "👍");
  erase(deleted, true);
  ann->expect_null("set_timer", {{"id", id(B)}, {"secs", 3600}});
  EXPECT_EQ(row(B, edited)->body, "draft");
  EXPECT_EQ(row(B, deleted)->kind, "text");

  // After rejoining, all four changes must land: the last edit wins, the tombstone appears, the
  // reaction and the one-hour timer arrive.
  rejoin(A, B);
  ASSERT_TRUE(mesh.eventually([&] {
    auto r = row(B, edited);
    return r && r->body == "third" && row(B, deleted)->kind == "deleted" && !reactions(B, reacted).empty() &&
           peer(B, id(A))->timer == 3600;
  })) << "Ben still sees " << row(B, edited)->body;
  EXPECT_TRUE(row(B, edited)->edited);
  EXPECT_EQ(reactions(B, reacted), (Reactions{{id(A), "👍"}}));
  // Once each: a change sent twice would, for a reaction, take it back.
  EXPECT_EQ(sent(A, B, "edit").size(), 2u);
  EXPECT_EQ(sent(A, B, "react").size(), 1u);
  EXPECT_EQ(sent(A, B, "del").size(), 1u);
  EXPECT_EQ(sent(A, B, "timer").size(), 1u);
  // Nothing is left queued for B once everything is delivered.
  EXPECT_FALSE(live_lock(mesh[A])->send_queue.contains(id(B)));
}

// ---------------------------------------------------------------- typing

TEST_F(Actions, TypingSendsOneNoticeEveryThreeSeconds) {
  // A notice at zero, none at one second; only three seconds after the first notice does the next
  // one go.
  typing(id(B));
  mesh.advance(1s);
  typing(id(B));
  ASSERT_EQ(sent(A, B, "typing").size(), 1u);
  mesh.advance(2s);  // three seconds after the notice
  typing(id(B));
  const auto wires = sent(A, B, "typing");
  ASSERT_EQ(wires.size(), 2u);
  // A direct conversation's typing wire carries no body, reply or group key.
  EXPECT_FALSE(wires[1].contains("b"));
  EXPECT_FALSE(wires[1].contains("r"));
  EXPECT_FALSE(wires[1].contains("g"));
  EXPECT_NE(wires[0].value("id", ""), wires[1].value("id", ""));
  EXPECT_TRUE(mesh.eventually([&] { return live_lock(mesh[B])->typing_seen.contains(id(A)); }));

  // Each conversation keeps its own spacing.
  typing(id(C));
  EXPECT_EQ(sent(A, C, "typing").size(), 1u);
}

// Two threads released at once by a shared future both call typing; each round must add exactly
// one notice, and advancing three seconds opens the next round's window.
TEST_F(Actions, TwoTypingCallsAtOnceSendOneNotice) {
  for (int round = 0; round < 5; ++round) {
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    auto one = [&] {
      started.wait();
      typing(id(B));
    };
    std::thread t1(one), t2(one);
    go.set_value();
    t1.join();
    t2.join();
    EXPECT_EQ(sent(A, B, "typing").size(), static_cast<std::size_t>(round + 1)) << round;
    mesh.advance(3s);
  }
}

TEST_F(Actions, TypingFollowsThePreferenceAndSkipsHere) {
  struct Case {
    std::optional<std::string> pref;
    bool sends;
  } cases[] = {{std::nullopt, true}, {"1", true}, {"0", false}, {"", true}, {"00", true}};
  std::size_t expected = 0;
  for (const auto& c : cases) {
    {
      auto db = db_lock(mesh[A]);
      if (c.pref) {
        ASSERT_TRUE(put_pref(*db, kPrefTyping, *c.pref));
      } else {
        ASSERT_EQ(db->exec("DELETE FROM prefs WHERE key='typing'"), 0);
      }
    }
    typing(id(B));
    expected += c.sends;
    EXPECT_EQ(sent(A, B, "typing").size(), expected) << (c.pref ? *c.pref : "absent");
    // Three seconds between cases so the spacing rule never hides a send.
    mesh.advance(3s);
  }
  const std::size_t sends = radio_sends(A);
  pref(A, kPrefTyping, "1");
  // Typing in Here sends nothing and is not even recorded as sent.
  typing(kHere);
  EXPECT_EQ(radio_sends(A), sends);
  EXPECT_FALSE(live_lock(mesh[A])->typing_sent.contains(kHere));
}

TEST_F(Actions, TypingInAGroupReachesOnlyTheMembersInReach) {
  group(A, kGroup, {A, B, C, D});
  part(A, C);
  part(A, D);
  const std::size_t sends = radio_sends(A);
  typing(kGroup);
  // With C and D parted only B is in reach, so exactly one radio send is made.
  EXPECT_EQ(radio_sends(A), sends + 1) << "no attempt at members out of reach";
  const auto wires = sent(A, B, "typing");
  ASSERT_EQ(wires.size(), 1u);
  EXPECT_EQ(wires[0].value("g", ""), "0123456789abcdef");
}

// ---------------------------------------------------------------- open_chat

TEST_F(Actions, OpenChatRecordsTheConversationAndMarksItRead) {
  received(A, B, "u1", id(B));
  // An empty object or a null id clears the open conversation without marking anything read or
  // sending receipts.
  ann->expect_null("open_chat", json::object());
  EXPECT_FALSE(live_lock(mesh[A])->open_convo);
  ann->expect_null("open_chat", {{"id", nullptr}});
  EXPECT_FALSE(live_lock(mesh[A])->open_convo);
  EXPECT_EQ(row(A, "u1")->status, kStatusUnread);
  EXPECT_TRUE(sent(A, B, "read").empty());

  // Opening B's chat records it, turns unread u1 into incoming-read and sends one read receipt
  // listing ["u1"].
  ann->expect_null("open_chat", {{"id", id(B)}});
  EXPECT_EQ(live_lock(mesh[A])->open_convo, id(B));
  EXPECT_EQ(row(A, "u1")->status, kStatusIncomingRead);
  ASSERT_EQ(sent(A, B, "read").size(), 1u);
  EXPECT_EQ(sent(A, B, "read")[0]["r"], OrderedJson::array({"u1"}));

  ann->expect_null("open_chat", json::object());
  EXPECT_FALSE(live_lock(mesh[A])->open_convo);
}

}  // namespace
}  // namespace sorvane::message_actions_test
