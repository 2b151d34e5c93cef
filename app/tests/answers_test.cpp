// The answer records as the page receives them, byte for byte, from one
// small fixture: two people, a group, a few messages.
#include "sorvane/app/commands/answers.h"

#include <gtest/gtest.h>

#include "sorvane/app/store/store.h"
#include "sorvane/core/json_read.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane {
namespace {

// Every id here is a 16-character hex text. The group id adds a "g:" prefix, and get_peer later
// finds the group's display row under that same text.
const std::string kOwn = "0123456789abcdef";
const std::string kBen = "00000000000000b2";
const std::string kVoter = "00000000000000ff";
const std::string kReactor = "00000000000000a1";
const std::string kGroup = "g:00000000000000c1";

// ben() sets every field, including pub, card and spki. kBenJson has none of those three byte
// fields, so write_peer leaves them out. blocked, verified, pinned and archived are never set here
// and are written as false.
Peer ben() {
  Peer p;
  p.id = kBen;
  p.name = "Ben";
  p.emoji = "🦊";
  p.color = 5;
  p.status = "out";
  p.gender = "m";
  p.interests = {"chess"};
  p.pub = Bytes(32, 3);
  p.card = to_bytes("card");
  p.spki = Bytes(91, 4);
  p.accepted = true;
  p.timer = 60;
  p.first_seen = 100;
  p.last_seen = 200;
  return p;
}
// Member order is part of the expected bytes. This text is spliced whole into the chat view, group
// and search answers. Its closing brace is cut off where a nearby peer appends hops, rssi and
// proximity.
const std::string kBenJson =
    R"({"id":"00000000000000b2","name":"Ben","emoji":"🦊","color":5,"status":"out","gender":"m",)"
    R"("interests":["chess"],"accepted":true,"blocked":false,"verified":false,"timer":60,"pinned":false,)"
    R"("archived":false,"first_seen":100,"last_seen":200})";

// An own text that answers an earlier message, with a poll vote of a higher
// peer id stored before an emoji of a lower one.
Message own_text() {
  // The body holds a quote pair and a newline, which the writer must escape as \" and \n. status
  // kStatusRead is written as 3. expires is left unset and comes out as 0.
  Message m;
  m.id = "m1";
  m.convo = kGroup;
  m.sender = kOwn;
  m.kind = "text";
  m.body = "hi \"there\"\nsecond line";
  m.ts = 1000;
  m.status = kStatusRead;
  m.mine = true;
  // The reactions text lists kVoter (…ff) before kReactor (…a1). kOwnTextJson has …a1 first, so
  // the writer emits reactions ordered by peer id, not in stored order.
  m.reactions = parse_reactions(R"({")" + kVoter + R"(":"v:1",")" + kReactor + R"(":"👍"})");
  m.reply_to = "m0";
  m.quote = "earlier";
  m.quote_author = kBen;
  m.edited = true;
  return m;
}
const std::string kOwnTextJson =
    R"({"id":"m1","convo":"g:00000000000000c1","sender":"0123456789abcdef","kind":"text",)"
    R"("body":"hi \"there\"\nsecond line","ts":1000,"status":3,"mine":true,"expires":0,)"
    R"("reactions":{"00000000000000a1":"👍","00000000000000ff":"v:1"},"reply_to":"m0","quote":"earlier",)"
    R"("quote_author":"00000000000000b2","edited":true})";

// An incoming sticker with a timer, no reply, and a stray byte in its body.
Message incoming_sticker() {
  // The body ends in a tab and the lone byte 0xff, which is not valid UTF-8. The tab is written as
  // \t, and the byte becomes U+FFFD (EF BF BD), so the answer stays valid JSON.
  Message m;
  m.id = "m2";
  m.convo = kBen;
  m.sender = kBen;
  m.kind = "sticker";
  m.body = "sor:wave\t\xff";
  m.ts = 2000;
  m.status = kStatusUnread;
  m.expires = 5000;
  return m;
}
// This literal is not raw, so the JSON escapes are doubled here and the replacement character is
// spelled out as bytes. An absent reply writes reply_to, quote and quote_author as null rather
// than empty texts, and no reactions writes {}.
const std::string kStickerJson =
    R"({"id":"m2","convo":"00000000000000b2","sender":"00000000000000b2","kind":"sticker",)"
    "\"body\":\"sor:wave\\t\xEF\xBF\xBD\",\"ts\":2000,\"status\":10,\"mine\":false,\"expires\":5000,"
    R"("reactions":{},"reply_to":null,"quote":null,"quote_author":null,"edited":false})";

// The writers append to the string they are given. Starting from an empty one makes the result
// exactly the one record the writer produced.
template <class T, class W>
std::string written(const T& record, W writer) {
  std::string out;
  writer(record, out);
  return out;
}

TEST(AnswerRecords, Messages) {
  EXPECT_EQ(written(own_text(), write_message), kOwnTextJson);
  EXPECT_EQ(written(incoming_sticker(), write_message), kStickerJson);
}

TEST(AnswerRecords, AConversationWithoutAPeersRow) {
  // A conversation with no peers row still writes every member. peer, hops and group are null,
  // reachable and request are false, and safety is an empty array.
  ChatView v;
  v.id = kBen;
  v.messages = {incoming_sticker()};
  v.names = {{kOwn, "You"}};
  EXPECT_EQ(written(v, write_chat_view),
            R"({"id":"00000000000000b2","peer":null,"reachable":false,"hops":null,"request":false,"safety":[],)"
            R"("messages":[)" + kStickerJson + R"(],"names":{"0123456789abcdef":"You"},"typing":false,"group":null})");
}

TEST(AnswerRecords, AGroupConversationWithItsDisplayRow) {
  TempDir folder;
  Db db = open_store(folder.path()).value();
  // save_group stores the group's display row in the peers table, stamped with the ManualClock's
  // 5000 as both first_seen and last_seen. The negative color must come back as the same signed
  // number.
  ASSERT_TRUE(save_group(db, kGroup, "Club", "♟", -16777216, kOwn, {kOwn, kBen}, 2, true, ManualClock(5000)).ok());
  auto display = get_peer(db, kGroup);
  ASSERT_TRUE(display.has_value());
  const std::string display_json =
      R"({"id":"g:00000000000000c1","name":"Club","emoji":"♟","color":-16777216,"status":"","gender":"",)"
      R"("interests":[],"accepted":true,"blocked":false,"verified":false,"timer":0,"pinned":false,)"
      R"("archived":false,"first_seen":5000,"last_seen":5000})";
  EXPECT_EQ(written(*display, write_peer), display_json);

  // placeholder_peer leaves accepted false and both seen times at 0, as the member's JSON below
  // shows. Only name, emoji and color are overwritten.
  Peer me = placeholder_peer(kOwn);
  me.name = "You";
  me.emoji = "🐝";
  me.color = 2;
  ChatView v;
  v.id = kGroup;
  v.peer = display;
  v.reachable = true;
  v.safety = {};
  v.messages = {own_text()};
  // The names are given with kOwn first but written with …b2 first. "00000000000000b2" sorts below
  // "0123456789abcdef" at the second character, so names come out ordered by key.
  v.names = {{kOwn, "You"}, {kBen, "🦊 Ben"}};
  v.typing = true;
  // The GroupInfo's last value is the count written as "reachable":1. Members are written in the
  // order given, each as a full peer record.
  v.group = GroupInfo{kOwn, true, {me, ben()}, 1};
  EXPECT_EQ(written(v, write_chat_view),
            R"({"id":"g:00000000000000c1","peer":)" + display_json +
                R"(,"reachable":true,"hops":null,"request":false,"safety":[],"messages":[)" + kOwnTextJson +
                R"(],"names":{"00000000000000b2":"🦊 Ben","0123456789abcdef":"You"},"typing":true,)"
                R"("group":{"admin":"0123456789abcdef","active":true,"members":[)"
                R"({"id":"0123456789abcdef","name":"You","emoji":"🐝","color":2,"status":"","gender":"",)"
                R"("interests":[],"accepted":false,"blocked":false,"verified":false,"timer":0,"pinned":false,)"
                R"("archived":false,"first_seen":0,"last_seen":0},)" +
                kBenJson + R"(],"reachable":1}})");
}

TEST(AnswerRecords, APersonOneHopAway) {
  ChatView v;
  v.id = kBen;
  v.peer = ben();
  v.reachable = true;
  v.hops = 1;
  // The six safety emoji are written as an array in the given order, and hops 1 as a plain number
  // where a chat with no hops writes null.
  v.safety = {"🐶", "🐱", "🐭", "🐹", "🐰", "🦊"};
  v.names = {{kOwn, "You"}};
  EXPECT_EQ(written(v, write_chat_view),
            R"({"id":"00000000000000b2","peer":)" + kBenJson +
                R"(,"reachable":true,"hops":1,"request":false,"safety":["🐶","🐱","🐭","🐹","🐰","🦊"],)"
                R"("messages":[],"names":{"0123456789abcdef":"You"},"typing":false,"group":null})");
}

TEST(AnswerRecords, TheSnapshot) {
  Snapshot s;
  s.id = kOwn;
  // CardFields are written under "me" without an id. visible is last and written as true.
  s.me = CardFields{"Ann", "🐝", 2, "", "f", {"chess", "music"}, true};
  s.onboarded = true;
  s.radio = "Looking for people nearby";
  // A NearbyPeer is written as the peer's own members followed by hops, rssi and proximity. The
  // second one's empty rssi becomes null, and placeholder_peer supplies the name "Someone" and the
  // 🙂 emoji.
  s.nearby = {NearbyPeer{ben(), "Very close", -60, 1}, NearbyPeer{placeholder_peer(kVoter), "2 hops away", {}, 2}};
  s.mesh_count = 3;
  // Only some ChatRow members are named. color, request, archived, group and mine keep their
  // defaults and are written as 0 and false.
  s.chats = {ChatRow{.id = "#here", .name = "Here", .emoji = "📍", .reachable = true, .pinned = true,
                     .snippet = "Ben: hi", .ts = 7, .unread = 1, .status = 10}};
  s.requests = 0;
  s.typing = {"#here"};
  // read_receipts, notifications, theme, sticker_tint and carry are never set on this snapshot.
  // The expected text shows their defaults: true, true, "system", false, true.
  s.typing_indicator = false;
  s.crossings = false;
  s.key = {"🐶", "🐱", "🐭", "🐹", "🐰", "🦊"};
  s.notice = "Your identity key was missing, so \"Sorvane\" made a new one.";
  // ext is written exactly as built, with its keys in insertion order. Unlike names and reactions,
  // it is not sorted: "media" precedes "games" although it sorts after it.
  s.ext = OrderedJson{{"media", {{"progress", OrderedJson::object()}, {"done", OrderedJson::array()}, {"gone", {"f1"}}}},
                      {"games", {{"waiting", 0}, {"error", nullptr}}},
                      {"boardnet", {{"posts", OrderedJson::array()}}},
                      {"badges", {{"mine", nullptr}, {"officials", OrderedJson::object()}, {"lists", 0}}},
                      {"extras", {{"finds", OrderedJson::object()}, {"crossed", {{kBen, 2}}}, {"met", 1}, {"carrying", 0}}}};
  EXPECT_EQ(written(s, write_snapshot),
            R"({"id":"0123456789abcdef",)"
            R"("me":{"name":"Ann","emoji":"🐝","color":2,"status":"","gender":"f","interests":["chess","music"],"visible":true},)"
            R"("onboarded":true,"radio":"Looking for people nearby","nearby":[)" +
                kBenJson.substr(0, kBenJson.size() - 1) + R"(,"hops":1,"rssi":-60,"proximity":"Very close"},)"
                R"({"id":"00000000000000ff","name":"Someone","emoji":"🙂","color":0,"status":"","gender":"",)"
                R"("interests":[],"accepted":false,"blocked":false,"verified":false,"timer":0,"pinned":false,)"
                R"("archived":false,"first_seen":0,"last_seen":0,"hops":2,"rssi":null,"proximity":"2 hops away"}],)"
                R"("mesh_count":3,"chats":[{"id":"#here","name":"Here","emoji":"📍","color":0,"reachable":true,)"
                R"("request":false,"pinned":true,"archived":false,"group":false,"snippet":"Ben: hi","ts":7,"unread":1,)"
                R"("mine":false,"status":10}],"requests":0,"typing":["#here"],"read_receipts":true,)"
                R"("typing_indicator":false,"notifications":true,"theme":"system","sticker_tint":false,"carry":true,)"
                R"("crossings":false,"key":["🐶","🐱","🐭","🐹","🐰","🦊"],)"
                R"("notice":"Your identity key was missing, so \"Sorvane\" made a new one.",)"
                R"("ext":{"media":{"progress":{},"done":[],"gone":["f1"]},"games":{"waiting":0,"error":null},)"
                R"("boardnet":{"posts":[]},"badges":{"mine":null,"officials":{},"lists":0},)"
                R"("extras":{"finds":{},"crossed":{"00000000000000b2":2},"met":1,"carrying":0}}})");
}

TEST(AnswerRecords, ANewSnapshotHasNoPeopleNoChatsAndTheDefaultSwitches) {
  // A default snapshot still writes every member. The switches default to true except
  // sticker_tint, me.visible defaults to true, and ext is an empty object.
  Snapshot s;
  EXPECT_EQ(written(s, write_snapshot),
            R"({"id":"","me":{"name":"","emoji":"","color":0,"status":"","gender":"","interests":[],"visible":true},)"
            R"("onboarded":false,"radio":"","nearby":[],"mesh_count":0,"chats":[],"requests":0,"typing":[],)"
            R"("read_receipts":true,"typing_indicator":true,"notifications":true,"theme":"system",)"
            R"("sticker_tint":false,"carry":true,"crossings":true,"key":[],"notice":"","ext":{}})");
}

TEST(AnswerRecords, SearchResultsAndAbout) {
  SearchResult r;
  r.people = {ben()};
  // SearchHit takes convo, name, emoji, color, id, body and ts in that order. The second body
  // holds one backslash in C++, which the writer doubles in the JSON.
  r.messages = {SearchHit{"#here", "Here", "📍", 0, "m3", "two lines", 3000},
                SearchHit{kBen, "Ben", "🦊", 5, "m4", "a \\ b", 2500}};
  EXPECT_EQ(written(r, write_search_result),
            R"({"people":[)" + kBenJson +
                R"(],"messages":[{"convo":"#here","name":"Here","emoji":"📍","color":0,"id":"m3","body":"two lines",)"
                R"("ts":3000},{"convo":"00000000000000b2","name":"Ben","emoji":"🦊","color":5,"id":"m4",)"
                R"("body":"a \\ b","ts":2500}]})");
  // An empty result writes both arrays empty rather than null or absent.
  EXPECT_EQ(written(SearchResult{}, write_search_result), R"({"people":[],"messages":[]})");
  EXPECT_EQ(written(About{"0.1.0", "linux"}, write_about), R"({"version":"0.1.0","os":"linux"})");
}

// Every record is one JSON value whose members come in the written order.
TEST(AnswerRecords, EveryRecordParsesBackWithItsMembersInOrder) {
  // Lists an object's member names in iteration order. Checking them against the written order
  // relies on the parsed object iterating in the order its members were read.
  auto keys = [](const std::string& text) {
    std::vector<std::string> out;
    auto v = parse_json_object(text);
    // A text that fails to parse is reported with its content and yields an empty list, so the
    // comparison below fails too.
    EXPECT_TRUE(v.has_value()) << text;
    if (v)
      for (auto it = v->begin(); it != v->end(); ++it) out.push_back(it.key());
    return out;
  };
  using K = std::vector<std::string>;
  EXPECT_EQ(keys(written(own_text(), write_message)),
            (K{"id", "convo", "sender", "kind", "body", "ts", "status", "mine", "expires", "reactions", "reply_to",
               "quote", "quote_author", "edited"}));
  // Default-constructed records are used where possible, since the member list must not depend on
  // which fields hold values.
  EXPECT_EQ(keys(written(ChatView{}, write_chat_view)),
            (K{"id", "peer", "reachable", "hops", "request", "safety", "messages", "names", "typing", "group"}));
  EXPECT_EQ(keys(written(Snapshot{}, write_snapshot)),
            (K{"id", "me", "onboarded", "radio", "nearby", "mesh_count", "chats", "requests", "typing",
               "read_receipts", "typing_indicator", "notifications", "theme", "sticker_tint", "carry", "crossings",
               "key", "notice", "ext"}));
  EXPECT_EQ(keys(written(NearbyPeer{ben(), "Nearby", {}, 1}, write_nearby_peer)),
            (K{"id", "name", "emoji", "color", "status", "gender", "interests", "accepted", "blocked", "verified",
               "timer", "pinned", "archived", "first_seen", "last_seen", "hops", "rssi", "proximity"}));
  EXPECT_EQ(keys(written(SearchHit{}, write_search_hit)), (K{"convo", "name", "emoji", "color", "id", "body", "ts"}));
}

}  // namespace
}  // namespace sorvane
