#include "store_test_util.h"

namespace sorvane {
namespace {

using store_test::StoreTest;

// Peer ids are 16 hex characters; the pruning test relies on that shape too.
const std::string kAnn = "00112233445566aa";
const std::string kBo = "00112233445566bb";
// A group id also keys a display row in peers, so get_peer answers for it.
const std::string kGroup = "g:0123456789abcdef";

// split_list splits on commas, drops empty pieces, keeps spaces and duplicates; for example ",a,
// b" gives {"a", " b"}.
TEST(SplitList, DropsEmptyPiecesAndTrimsNothing) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {",", {}},
      {"a", {"a"}},
      {"a,,b,", {"a", "b"}},
      {",a, b", {"a", " b"}},
      {"a,a", {"a", "a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_list(c.text), c.want) << c.text;
}

TEST_F(StoreTest, PeerRowConversionIsStrict) {
  // Positional columns: id, name, emoji, color, status, gender, interests, pub, card, accepted,
  // blocked, verified, timer, pinned, archived, first_seen, last_seen, spki.
  exec("INSERT INTO peers VALUES('" + kAnn +
       "','Ann','🙂',3,'hi','f','music,,chess,',x'01',x'7b7d',1,2,-1,3600,1,0,10,20,x'0203')");
  auto ann = get_peer(db, kAnn);
  ASSERT_TRUE(ann);
  Peer want;
  want.id = kAnn;
  want.name = "Ann";
  want.emoji = "🙂";
  want.color = 3;
  want.status = "hi";
  want.gender = "f";
  // The stored list 'music,,chess,' loses its empty pieces the same way split_list does.
  want.interests = {"music", "chess"};
  want.pub = {1};
  want.card = to_bytes("{}");
  want.spki = {2, 3};
  // Of the flag values in this row, only the stored 1s read as true.
  want.accepted = true;
  want.blocked = false;  // 2
  want.verified = false;  // -1
  want.timer = 3600;
  want.pinned = true;
  want.archived = false;
  want.first_seen = 10;
  want.last_seen = 20;
  EXPECT_EQ(*ann, want);

  // Each case breaks one column of an otherwise good row.
  struct Case {
    std::string column;
    std::string value;
  };
  // Each value has the wrong storage class for its column: text for a blob, a blob for text, a
  // real or text for an integer, or text that is not valid UTF-8.
  const std::vector<Case> bad = {
      {"pub", "'text key'"}, {"card", "'{}'"},    {"spki", "''"},       {"name", "x'41'"},
      {"color", "1.5"},      {"color", "'red'"},  {"timer", "'soon'"},  {"accepted", "0.5"},
      {"last_seen", "2.5"},  {"interests", "x'37'"},  {"emoji", "CAST(x'ff' AS TEXT)"},
  };
  int n = 0;
  for (const auto& c : bad) {
    const std::string id = "bad" + std::to_string(n++);
    // Columns left out take the schema's defaults; the UPDATE below then breaks just one column.
    exec("INSERT INTO peers(id,name,emoji,color,status,pub,card,first_seen,last_seen) "
         "VALUES('" + id + "','N','e',1,'',x'',x'',1,1)");
    exec("UPDATE peers SET " + c.column + "=" + c.value + " WHERE id='" + id + "'");
    EXPECT_FALSE(get_peer(db, id)) << c.column << " = " << c.value;
  }
  // all_peers skips every unreadable row instead of failing, so of 12 rows only Ann remains.
  const auto all = all_peers(db);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, kAnn);
}

// The narrow reads of the per-message paths see what get_peer sees in the
// columns they read, and refuse a row whose needed columns do not read.
TEST_F(StoreTest, NarrowPeerReadsAgreeWithTheFullRow) {
  // 64 hex digits give a 32-byte pub.
  exec("INSERT INTO peers VALUES('" + kAnn +
       "','Ann','🙂',3,'hi','f','music',x'" + std::string(64, '1') + "',x'7b7d',1,0,0,0,0,0,10,20,x'0203')");
  // Bo has empty text and empty blobs and is blocked but not accepted, to cover the other side of
  // each field.
  exec("INSERT INTO peers VALUES('" + kBo + "','Bo','e',3,'','','',x'01',x'',0,1,0,0,0,0,10,20,x'')");
  for (const std::string& id : {kAnn, kBo}) {
    auto full = get_peer(db, id);
    ASSERT_TRUE(full) << id;
    auto keys = get_peer_keys(db, id);
    ASSERT_TRUE(keys) << id;
    EXPECT_EQ(keys->id, full->id);
    EXPECT_EQ(keys->name, full->name);
    EXPECT_EQ(keys->emoji, full->emoji);
    EXPECT_EQ(keys->pub, full->pub);
    EXPECT_EQ(keys->card, full->card);
    EXPECT_EQ(keys->spki, full->spki);
    auto standing = get_peer_standing(db, id);
    ASSERT_TRUE(standing) << id;
    EXPECT_EQ(standing->accepted, full->accepted) << id;
    EXPECT_EQ(standing->blocked, full->blocked) << id;
    // pub_bytes is the key's length in bytes: 32 for Ann and 1 for Bo.
    EXPECT_EQ(standing->pub_bytes, static_cast<std::int64_t>(full->pub.size())) << id;
    EXPECT_EQ(get_peer_name(db, id), full->name);
  }
  // An unknown id gives an empty result from every narrow reader.
  EXPECT_FALSE(get_peer_keys(db, "00000000000000ff"));
  EXPECT_FALSE(get_peer_standing(db, "00000000000000ff"));
  EXPECT_FALSE(get_peer_name(db, "00000000000000ff"));

  // A change is seen by the next read: nothing is kept between reads.
  ASSERT_TRUE(set_peer_flag(db, kAnn, PeerFlag::Blocked, 1));
  EXPECT_TRUE(get_peer_standing(db, kAnn)->blocked);

  // Each case breaks one needed column of a good row.
  struct Case {
    std::string column;
    std::string value;
    bool keys;      // whether get_peer_keys still answers
    bool standing;  // whether get_peer_standing still answers
    bool name;      // whether get_peer_name still answers
  };
  // The key columns break get_peer_keys; the flag columns break only get_peer_standing; name
  // breaks get_peer_name as well. get_peer_standing still answers when pub is text, reporting its
  // size as -1.
  const std::vector<Case> bad = {
      {"pub", "'text key'", false, true, true},  {"card", "'{}'", false, true, true},
      {"spki", "''", false, true, true},         {"name", "x'41'", false, true, false},
      {"emoji", "CAST(x'ff' AS TEXT)", false, true, true},
      {"blocked", "'no'", true, false, true},    {"accepted", "0.5", true, false, true},
  };
  int n = 0;
  for (const auto& c : bad) {
    const std::string id = "bad" + std::to_string(n++);
    exec("INSERT INTO peers(id,name,emoji,color,status,pub,card,first_seen,last_seen) "
         "VALUES('" + id + "','N','e',1,'',x'" + std::string(64, '2') + "',x'',1,1)");
    exec("UPDATE peers SET " + c.column + "=" + c.value + " WHERE id='" + id + "'");
    EXPECT_EQ(get_peer_keys(db, id).has_value(), c.keys) << c.column << " = " << c.value;
    EXPECT_EQ(get_peer_standing(db, id).has_value(), c.standing) << c.column << " = " << c.value;
    EXPECT_EQ(get_peer_name(db, id).has_value(), c.name) << c.column << " = " << c.value;
  }
  // A key stored as text is no key of any size.
  EXPECT_EQ(get_peer_standing(db, "bad0")->pub_bytes, -1);
}

// A new peer gets first_seen from the call, last_seen 0, an empty status and accepted false.
TEST_F(StoreTest, AddPeerIfNewNeverTouchesAKnownPeer) {
  const Bytes pub(32, 0xAB);
  ASSERT_TRUE(add_peer_if_new(db, kAnn, "Ann", "🙂", 2, pub, Bytes{}, 1000));
  auto ann = get_peer(db, kAnn);
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->name, "Ann");
  EXPECT_EQ(ann->pub, pub);
  EXPECT_TRUE(ann->spki.empty());  // an empty key is stored as an empty blob, not refused as NULL
  EXPECT_TRUE(ann->card.empty());
  EXPECT_EQ(ann->status, "");
  EXPECT_EQ(ann->first_seen, 1000);
  EXPECT_EQ(ann->last_seen, 0);
  EXPECT_FALSE(ann->accepted);

  // card and last_seen are changed by hand so that any overwrite by the second call would show.
  exec("UPDATE peers SET card=x'7b7d', last_seen=5000 WHERE id='" + kAnn + "'");
  // The call still reports success for a known id, but every argument is ignored.
  ASSERT_TRUE(add_peer_if_new(db, kAnn, "Other", "😀", 5, Bytes(32, 1), Bytes{9}, 2000));
  auto again = get_peer(db, kAnn);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name, "Ann");
  EXPECT_EQ(again->pub, pub);
  EXPECT_EQ(again->card, to_bytes("{}"));
  EXPECT_EQ(again->last_seen, 5000);
  EXPECT_EQ(again->first_seen, 1000);
}

// One statement is kept for every card heard: each write stores exactly its
// own card (nothing of the one before), a known row keeps its settings and
// first sighting, and a write that cannot run still says so.
TEST_F(StoreTest, HeardCardsEachStoreExactlyTheirOwnFields) {
  Peer ann;
  ann.id = kAnn;
  ann.name = "Ann";
  ann.emoji = "🙂";
  ann.color = 3;
  ann.status = "hi";
  ann.gender = "f";
  ann.interests = {"music", "chess"};
  ann.pub = Bytes(32, 0xA1);
  ann.card = to_bytes("{\"n\":\"Ann\"}");
  ann.spki = Bytes{1, 2, 3};
  Peer bo;  // every field empty that may be
  bo.id = kBo;
  bo.name = "Bo";
  bo.emoji = "e";
  ASSERT_TRUE(upsert_peer_card(db, ann, 100).ok());
  ASSERT_TRUE(upsert_peer_card(db, bo, 200).ok());
  ASSERT_TRUE(set_peer_flag(db, kAnn, PeerFlag::Accepted, 1));
  Peer renamed = ann;
  renamed.name = "Annie";
  renamed.interests = {};
  renamed.card = to_bytes("{}");
  ASSERT_TRUE(upsert_peer_card(db, renamed, 300).ok());

  auto stored_bo = get_peer(db, kBo);
  ASSERT_TRUE(stored_bo);
  Peer want_bo = bo;
  // A first sighting sets both first_seen and last_seen to the time heard.
  want_bo.first_seen = want_bo.last_seen = 200;
  EXPECT_EQ(*stored_bo, want_bo);
  auto stored_ann = get_peer(db, kAnn);
  ASSERT_TRUE(stored_ann);
  Peer want_ann = renamed;
  // The accepted flag set between the writes survives, first_seen stays at 100 while last_seen
  // moves to 300, and the emptied interests replace the old ones.
  want_ann.accepted = true;
  want_ann.first_seen = 100;
  want_ann.last_seen = 300;
  EXPECT_EQ(*stored_ann, want_ann);

  // With the connection read-only the write fails, and ok() reports it.
  exec("PRAGMA query_only=1");
  EXPECT_FALSE(upsert_peer_card(db, ann, 400).ok());
  exec("PRAGMA query_only=0");
  ASSERT_TRUE(upsert_peer_card(db, ann, 500).ok());
  EXPECT_EQ(get_peer(db, kAnn)->name, "Ann");
  EXPECT_EQ(get_peer(db, kAnn)->last_seen, 500);
}

// peer_flag_named takes only exact lowercase flag columns. Case variants, trailing spaces, the
// empty string, other columns and SQL fragments all give no flag.
TEST_F(StoreTest, SetPeerFlagTakesOnlyTheKnownColumns) {
  ASSERT_TRUE(add_peer_if_new(db, kAnn, "Ann", "🙂", 2, Bytes(32, 1), Bytes{}, 1));
  struct Case {
    std::string column;
    std::int64_t value;
    bool applies;
  };
  const std::vector<Case> cases = {
      {"timer", 3600, true},     {"pinned", 1, true},   {"blocked", 1, true},   {"accepted", 1, true},
      {"verified", 1, true},     {"archived", 1, true}, {"name", 1, false},     {"TIMER", 7, false},
      {"timer ", 7, false},      {"", 1, false},        {"first_seen", 9, false},
      {"timer=5, name", 7, false},
  };
  // Concatenates every column a stray write could reach, so an equal string before and after shows
  // the row is unchanged.
  const std::string whole_row =
      "SELECT quote(name)||timer||pinned||blocked||accepted||verified||archived||first_seen||last_seen FROM peers";
  for (const auto& c : cases) {
    const std::string before = scalar(whole_row);
    const auto flag = peer_flag_named(c.column);
    EXPECT_EQ(flag.has_value(), c.applies) << c.column;
    if (flag) {
      ASSERT_TRUE(set_peer_flag(db, kAnn, *flag, c.value)) << c.column;
    }
    const std::string after = scalar(whole_row);
    if (c.applies) {
      // scalar returns the value as text, so 3600 compares with "3600".
      EXPECT_EQ(scalar("SELECT " + c.column + " FROM peers"), std::to_string(c.value)) << c.column;
    } else {
      EXPECT_EQ(after, before) << c.column;
    }
  }
  auto ann = get_peer(db, kAnn);
  ASSERT_TRUE(ann);
  EXPECT_EQ(ann->timer, 3600);
  EXPECT_TRUE(ann->pinned && ann->blocked && ann->accepted && ann->verified && ann->archived);
  EXPECT_EQ(ann->name, "Ann");
}

TEST_F(StoreTest, SavingAGroupTwiceKeepsItsDisplayRow) {
  ManualClock clock(1000);
  // The first save stamps first_seen and last_seen from the clock, 1000, marks the row accepted
  // and leaves its blobs empty.
  ASSERT_TRUE(save_group(db, kGroup, "Chess club", "♟", 4, kAnn, {kAnn, kBo}, 1, true, clock));
  auto g = get_group(db, kGroup);
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, (Group{kGroup, kAnn, {kAnn, kBo}, 1, true}));
  auto row = get_peer(db, kGroup);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "Chess club");
  EXPECT_EQ(row->color, 4);
  EXPECT_TRUE(row->accepted);
  EXPECT_TRUE(row->pub.empty() && row->card.empty() && row->spki.empty());
  EXPECT_EQ(row->first_seen, 1000);
  EXPECT_EQ(row->last_seen, 1000);

  ASSERT_TRUE(set_peer_flag(db, kGroup, PeerFlag::Pinned, 1));
  // The clock moves to 6000, yet the second save keeps both timestamps at 1000 together with
  // accepted and pinned. Name, emoji and color are replaced.
  clock.advance(Millis(5000));
  ASSERT_TRUE(save_group(db, kGroup, "Chess night", "♞", 6, kBo, {kBo}, 2, false, clock));
  EXPECT_EQ(get_group(db, kGroup), (Group{kGroup, kBo, {kBo}, 2, false}));
  row = get_peer(db, kGroup);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "Chess night");
  EXPECT_EQ(row->emoji, "♞");
  EXPECT_EQ(row->color, 6);
  EXPECT_EQ(row->first_seen, 1000);
  EXPECT_EQ(row->last_seen, 1000);
  EXPECT_TRUE(row->accepted);
  EXPECT_TRUE(row->pinned);
  EXPECT_EQ(scalar("SELECT count(*) FROM groups"), "1");
}

TEST_F(StoreTest, GroupRowsAndActiveGroups) {
  ASSERT_TRUE(save_group(db, "g:a", "A", "a", 1, kAnn, {}, 1, true));
  ASSERT_TRUE(save_group(db, "g:b", "B", "b", 1, kAnn, {kAnn}, 3, true));
  ASSERT_TRUE(save_group(db, "g:c", "C", "c", 1, kAnn, {kAnn}, 1, false));
  ASSERT_TRUE(save_group(db, "g:d", "D", "d", 1, kAnn, {kAnn}, 1, true));
  ASSERT_TRUE(save_group(db, "g:e", "E", "e", 1, kAnn, {kAnn}, 1, true));
  // An active value of 2 still reads, as not active; ver stored as text makes get_group refuse the
  // whole row.
  exec("UPDATE groups SET active=2 WHERE id='g:d'");
  exec("UPDATE groups SET ver='three' WHERE id='g:e'");
  // Stored members are comma-separated, and empty pieces are dropped when read.
  exec("UPDATE groups SET members=',," + kBo + ",' WHERE id='g:b'");

  auto a = get_group(db, "g:a");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->members.empty());
  EXPECT_EQ(get_group(db, "g:b")->members, (std::vector<std::string>{kBo}));
  auto d = get_group(db, "g:d");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->active);
  EXPECT_FALSE(get_group(db, "g:e"));
  EXPECT_FALSE(get_group(db, "g:none"));

  std::vector<std::string> ids;
  for (const auto& g : active_groups(db)) ids.push_back(g.id);
  std::sort(ids.begin(), ids.end());
  // Only a and b are active and readable: c is inactive, d reads as inactive and e does not read
  // at all.
  EXPECT_EQ(ids, (std::vector<std::string>{"g:a", "g:b"}));
}

TEST_F(StoreTest, GroupAcknowledgements) {
  EXPECT_TRUE(acked_members(db, "m1").empty());
  ASSERT_TRUE(add_group_ack(db, "m1", kAnn));
  // Acking the same member twice adds no second row, so three acks for distinct pairs leave 3
  // rows.
  ASSERT_TRUE(add_group_ack(db, "m1", kAnn));
  ASSERT_TRUE(add_group_ack(db, "m1", kBo));
  // Ack keys are free strings, such as a "card:<group>:<ver>" key.
  ASSERT_TRUE(add_group_ack(db, "card:" + kGroup + ":3", kAnn));
  auto members = acked_members(db, "m1");
  std::sort(members.begin(), members.end());
  EXPECT_EQ(members, (std::vector<std::string>{kAnn, kBo}));
  EXPECT_EQ(acked_members(db, "card:" + kGroup + ":3"), (std::vector<std::string>{kAnn}));
  EXPECT_EQ(scalar("SELECT count(*) FROM group_acks"), "3");
}

TEST_F(StoreTest, PreferencesAndSwitches) {
  // With nothing stored, typing reads as on, the sticker tint as off and the theme as "system".
  EXPECT_FALSE(get_pref(db, kPrefTyping));
  EXPECT_TRUE(pref_switch_on(get_pref(db, kPrefTyping)));
  EXPECT_FALSE(pref_sticker_on(get_pref(db, kPrefStickerTint)));
  EXPECT_EQ(pref_theme(get_pref(db, kPrefTheme)), "system");

  struct Case {
    std::string value;
    bool switch_on;
    bool sticker_on;
  };
  // pref_switch_on is off only for exactly "0", and pref_sticker_on is on only for exactly "1";
  // padding, doubling and words do neither.
  const std::vector<Case> cases = {
      {"0", false, false}, {"1", true, true},  {"", true, false},      {"00", true, false},
      {" 0", true, false}, {"0 ", true, false}, {"false", true, false}, {"11", true, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(put_pref(db, kPrefTyping, c.value));
    ASSERT_TRUE(put_pref(db, kPrefStickerTint, c.value));
    EXPECT_EQ(get_pref(db, kPrefTyping), c.value);
    EXPECT_EQ(pref_switch_on(get_pref(db, kPrefTyping)), c.switch_on) << '"' << c.value << '"';
    EXPECT_EQ(pref_sticker_on(get_pref(db, kPrefStickerTint)), c.sticker_on) << '"' << c.value << '"';
  }
  // put_pref replaces the value, so 16 writes to two keys leave 2 rows.
  EXPECT_EQ(scalar("SELECT count(*) FROM prefs"), "2");

  ASSERT_TRUE(put_pref(db, kPrefTheme, "Dark "));
  // The theme is returned as stored, neither trimmed nor lowercased.
  EXPECT_EQ(pref_theme(get_pref(db, kPrefTheme)), "Dark ");
  // Keys are exact.
  EXPECT_FALSE(get_pref(db, "Theme"));

  // A value that is not text reads as absent.
  exec("INSERT INTO prefs VALUES('blob', x'30')");
  EXPECT_FALSE(get_pref(db, "blob"));

  // Only these user settings pass pref_settable; identity, card and list keys and any case variant
  // are refused.
  for (const char* k : {"readReceipts", "typing", "notifications", "carry", "crossings", "stickerTint", "theme"})
    EXPECT_TRUE(pref_settable(k, "1")) << k;
  for (const char* k : {"me", "cardVer", "cardBody", "official", "crls", "Theme", ""})
    EXPECT_FALSE(pref_settable(k, "1")) << k;
  // The window puts the identity notice away; it never writes one.
  EXPECT_TRUE(pref_settable(kPrefIdentityNotice, ""));
  EXPECT_FALSE(pref_settable(kPrefIdentityNotice, "You are someone else now"));

  // Under query_only, put_pref reports failure instead of throwing.
  exec("PRAGMA query_only=1");
  EXPECT_FALSE(put_pref(db, kPrefTheme, "light"));
}

// With the tables gone, the list readers throw StoreError, the single-row readers give nothing and
// the writers return false.
TEST_F(StoreTest, PeerListReadersThrowWhenTheirStatementCannotRun) {
  exec("DROP TABLE peers; DROP TABLE groups; DROP TABLE group_acks");
  EXPECT_THROW(all_peers(db), StoreError);
  EXPECT_THROW(active_groups(db), StoreError);
  EXPECT_THROW(acked_members(db, "m"), StoreError);
  EXPECT_FALSE(get_peer(db, kAnn));
  EXPECT_FALSE(get_group(db, kGroup));
  EXPECT_FALSE(save_group(db, kGroup, "G", "g", 1, kAnn, {}, 1, true));
  EXPECT_FALSE(set_peer_flag(db, kAnn, PeerFlag::Timer, 1));
}

// The people the user knows in any way stay whatever their number or age; of
// the merely heard the most recently heard stay, up to the bound.
TEST_F(StoreTest, MerelyHeardPeopleAreBoundedAndKnownOnesKept) {
  // After each prune the merely heard count stays between 15 and 20.
  constexpr std::size_t kBound = 20, kSlack = 5;
  auto heard = [&](const std::string& id, std::int64_t at) {
    Peer p;
    p.id = id;
    p.name = "n" + id.substr(12);
    ASSERT_TRUE(upsert_peer_card(db, p, at));
  };
  // Formats n as 16 lowercase hex digits; 0x10001 gives "0000000000010001". Every heard id 0 to
  // 199 sorts below id_of(0x10000), which the filter further down depends on.
  auto id_of = [](int n) {
    char text[17];
    std::snprintf(text, sizeof text, "%016x", n);
    return std::string(text);
  };
  // Known people, heard before anyone else.
  struct Known {
    const char* how;
    std::string id;
  };
  const std::vector<Known> known = {
      {"accepted", id_of(0x10001)}, {"blocked", id_of(0x10002)},   {"verified", id_of(0x10003)},
      {"pinned", id_of(0x10004)},   {"archived", id_of(0x10005)},  {"timer", id_of(0x10006)},
      {"wrote to us", id_of(0x10007)}, {"written to", id_of(0x10008)}, {"group member", id_of(0x10009)},
      {"group posts", id_of(0x1000a)},
  };
  // Known people are heard at time 1, before any merely heard one at 100 or later, so pruning by
  // age alone would drop them first.
  for (const auto& k : known) heard(k.id, 1);
  ASSERT_TRUE(set_peer_flag(db, known[0].id, PeerFlag::Accepted, 1));
  ASSERT_TRUE(set_peer_flag(db, known[1].id, PeerFlag::Blocked, 1));
  ASSERT_TRUE(set_peer_flag(db, known[2].id, PeerFlag::Verified, 1));
  ASSERT_TRUE(set_peer_flag(db, known[3].id, PeerFlag::Pinned, 1));
  ASSERT_TRUE(set_peer_flag(db, known[4].id, PeerFlag::Archived, 1));
  ASSERT_TRUE(set_peer_flag(db, known[5].id, PeerFlag::Timer, 60));
  ASSERT_TRUE(insert_message(db, store_test::make_message("m1", known[6].id, 2, false)));
  ASSERT_TRUE(insert_message(db, store_test::make_message("m2", known[7].id, 3, true)));
  ASSERT_TRUE(save_group(db, kGroup, "Pals", "x", 1, known[9].id, {known[9].id, known[8].id}, 1, true, ManualClock(5000)));
  Message post = store_test::make_message("m3", kGroup, 4, false);
  post.sender = known[9].id;
  ASSERT_TRUE(insert_message(db, post));
  // The resave leaves known[9] out of the member list, so only its group post keeps it.
  ASSERT_TRUE(save_group(db, kGroup, "Pals", "x", 1, known[0].id, {known[0].id, known[8].id}, 2, true, ManualClock(5000)));

  // 200 merely heard, each later than the one before.
  for (int n = 0; n < 200; ++n) {
    heard(id_of(n), 100 + n);
    // Pruning runs after every sighting, as a result that carries an error text on failure.
    auto dropped = prune_heard_peers(db, kBound, kSlack);
    ASSERT_TRUE(dropped) << dropped.error();
  }
  std::vector<std::string> kept_heard;
  for (const auto& [id, peer] : stored_peers(db))
    if (id.starts_with("0000000000000") && id < id_of(0x10000)) kept_heard.push_back(id);
  EXPECT_LE(kept_heard.size(), kBound);
  EXPECT_GE(kept_heard.size(), kBound - kSlack);
  // The newest are the ones kept.
  for (int n = 199; n > 199 - static_cast<int>(kBound - kSlack); --n) EXPECT_TRUE(get_peer(db, id_of(n))) << n;
  EXPECT_FALSE(get_peer(db, id_of(0)));
  for (const auto& k : known) EXPECT_TRUE(get_peer(db, k.id)) << k.how;
  // The group's display row is kept as well.
  EXPECT_TRUE(get_peer(db, kGroup));
}

}  // namespace
}  // namespace sorvane
