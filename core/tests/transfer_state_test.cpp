/*
 * Tests how transfer state is turned into JSON text and read back, how it is saved to and loaded
 * from a media folder, and the file housekeeping done by forget, clear and prune. sample_state()
 * builds one record of each kind with edge values. expect_same() compares only the fields that
 * survive saving, so in_flight and cursor are checked separately after a round trip. The file
 * tests use one fresh folder per test from MediaDirTest and capture the media log to check what a
 * broken state file reports.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "sorvane/core/log_names.h"
#include "sorvane/testing/log_capture.h"
#include "transfer_fixture.h"

namespace sorvane {
namespace {

using testing::meta_for;
using testing::pattern_bytes;

namespace fs = std::filesystem;

// The exact text written for an empty State. It is also what loading gives for a missing or
// unreadable file.
const std::string kEmptyState = R"({"outgoing":{},"incoming":{},"announced":{},"mine":[]})";

std::string text_of(const fs::path& p) {
  Bytes b = read_bytes(p);
  return std::string(b.begin(), b.end());
}

// Sets both access and modification time. For example, 1'700'000'000'123 ms becomes 1'700'000'000
// s and 123'000'000 ns. The ASSERT can only return from this helper, not end the calling test.
void set_mtime_ms(const fs::path& p, std::uint64_t ms) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A minimal record holding only its identifiers, for tests where the contents do not matter.
Out out_record(const std::string& fid, std::uint64_t peer) {
  Out o;
  o.fid = fid;
  o.peer = peer;
  return o;
}

In in_record(const std::string& fid) {
  In in;
  in.fid = fid;
  return in;
}

// One record of each kind with texts that need escaping.
State sample_state() {
  State s;
  Out o;
  o.fid = "abcdefgh";
  o.peer = 255;
  o.n = 2;
  // in_flight and cursor are set here only to show that saving drops them; the round-trip test
  // expects them back empty and zero.
  o.acked = {0};
  o.in_flight = {1};
  o.cursor = 2;
  o.last = 1'700'000'000'123;
  s.outgoing[format_id_text(o.fid, o.peer)] = o;
  // The same fid with the largest 64-bit peer gives a second key and checks that the full unsigned
  // range survives saving.
  Out big = o;
  big.peer = 0xFFFFFFFFFFFFFFFFULL;
  big.in_flight.clear();
  big.cursor = 0;
  s.outgoing[format_id_text(big.fid, big.peer)] = big;
  // The positional fields are fid, sha, peer, size, got, last and n, the order in which they
  // appear in the JSON expected further down.
  s.incoming["zzzz0000"] = In{"zzzz0000", std::string(64, 'c'), 7, 4'194'304, {0, 5, 511}, 42, 512};
  Meta m;
  m.fid = "zzzz0000";
  m.name = "caf\xc3\xa9 \"quoted\" \\ \n\x01 \xf0\x9f\x98\x80";
  m.mime = "audio/ogg";
  m.size = 4'194'304;
  m.sha = std::string(64, 'c');
  m.n = 512;
  // w is negative and h is the largest 32-bit signed value, the edge of what reading accepts;
  // 2147483648 is refused below.
  m.w = -3;
  m.h = 2'147'483'647;
  m.thumb = "";
  m.dur = 305'000;
  m.wave = "AAEC";
  s.announced["zzzz0000"] = Announced{7, "g:group one", m};
  s.mine = {"abcdefgh", "mmmmmmmm"};
  return s;
}

// Walks each pair of sorted maps in step. The size checks come first, so the second iterator
// cannot run past its end.
void expect_same(const State& a, const State& b) {
  ASSERT_EQ(a.outgoing.size(), b.outgoing.size());
  for (auto ia = a.outgoing.begin(), ib = b.outgoing.begin(); ia != a.outgoing.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    EXPECT_EQ(ia->second.fid, ib->second.fid);
    EXPECT_EQ(ia->second.peer, ib->second.peer);
    EXPECT_EQ(ia->second.n, ib->second.n);
    EXPECT_EQ(ia->second.acked, ib->second.acked);
    EXPECT_EQ(ia->second.last, ib->second.last);
  }
  ASSERT_EQ(a.incoming.size(), b.incoming.size());
  for (auto ia = a.incoming.begin(), ib = b.incoming.begin(); ia != a.incoming.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    const In &x = ia->second, &y = ib->second;
    EXPECT_TRUE(x.fid == y.fid && x.sha == y.sha && x.peer == y.peer && x.size == y.size && x.got == y.got &&
                x.last == y.last && x.n == y.n);
  }
  ASSERT_EQ(a.announced.size(), b.announced.size());
  for (auto ia = a.announced.begin(), ib = b.announced.begin(); ia != a.announced.end(); ++ia, ++ib) {
    EXPECT_EQ(ia->first, ib->first);
    const Announced &x = ia->second, &y = ib->second;
    EXPECT_EQ(x.from, y.from);
    EXPECT_EQ(x.convo, y.convo);
    const Meta &m = x.meta, &k = y.meta;
    EXPECT_TRUE(m.fid == k.fid && m.name == k.name && m.mime == k.mime && m.size == k.size && m.sha == k.sha &&
                m.n == k.n && m.w == k.w && m.h == k.h && m.thumb == k.thumb && m.dur == k.dur &&
                m.wave == k.wave);
  }
  EXPECT_EQ(a.mine, b.mine);
}

TEST(TransfersJson, EmptyStateAndOneOutgoingRecord) {
  EXPECT_EQ(transfers_json(State{}), kEmptyState);
  State s;
  Out o;
  o.fid = "ffffffffff";
  o.peer = 255;
  o.n = 2;
  o.acked = {0};
  o.in_flight = {1};
  o.last = 1234;
  // The key is the fid, a bar and the peer as 16 hex digits; 255 becomes 00000000000000ff.
  s.outgoing[format_id_text(o.fid, o.peer)] = o;
  // in_flight and cursor are missing from the output, and the members come in the fixed order
  // peer, fid, n, acked, last.
  EXPECT_EQ(transfers_json(s),
            R"({"outgoing":{"ffffffffff|00000000000000ff":{"peer":255,"fid":"ffffffffff","n":2,"acked":[0],"last":1234}},)"
            R"("incoming":{},"announced":{},"mine":[]})");
}

TEST(TransfersJson, IncomingAndAnnouncedMemberOrder) {
  State s;
  // got is given as {1,0} but written as [0,1]; mine is likewise written in sorted order.
  s.incoming["abcdefgh"] = In{"abcdefgh", "ab", 1, 9000, {1, 0}, 5, 2};
  Meta m;
  m.fid = "abcdefgh";
  m.name = "n";
  m.mime = "m";
  m.size = 9000;
  m.sha = "ab";
  m.n = 2;
  s.announced["abcdefgh"] = Announced{1, "c", m};
  s.mine = {"b1234567", "a1234567"};
  // Meta fields that were never set are still written, with their default values.
  EXPECT_EQ(transfers_json(s),
            R"({"outgoing":{},"incoming":{"abcdefgh":{"peer":1,"fid":"abcdefgh","n":2,"size":9000,"sha":"ab",)"
            R"("got":[0,1],"last":5}},"announced":{"abcdefgh":{"from":1,"convo":"c","meta":{"fid":"abcdefgh",)"
            R"("name":"n","mime":"m","size":9000,"sha":"ab","n":2,"w":0,"h":0,"thumb":"","dur":0,"wave":""}}},)"
            R"("mine":["a1234567","b1234567"]})");
}

TEST(TransfersJson, RoundTripKeepsEverySavedField) {
  State s = sample_state();
  auto back = parse_transfers_json(transfers_json(s));
  ASSERT_TRUE(back);
  expect_same(*back, s);
  for (const auto& [key, o] : back->outgoing) {
    EXPECT_TRUE(o.in_flight.empty());
    EXPECT_EQ(o.cursor, 0u);
  }
  // Writing the parsed state again gives the same text, so writing depends only on the saved
  // fields.
  EXPECT_EQ(transfers_json(*back), transfers_json(s));
}

TEST(TransfersJson, ReadingRefusesIncompleteOrMistypedFiles) {
  const std::string good = transfers_json(sample_state());
  // Each lambda expects its piece of text to be present, so a change in the output format fails
  // here instead of leaving valid text in the bad list.
  auto without = [&](const std::string& what) {
    std::string t = good;
    auto at = t.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return t.erase(at, what.size());
  };
  auto replaced = [&](const std::string& what, const std::string& with) {
    std::string t = good;
    auto at = t.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    return t.replace(at, what.size(), with);
  };
  // Each text must be refused as a whole: empty, not an object, not JSON, cut short, a required
  // member missing, a negative, fractional or quoted peer, n = 2^32, a negative got index, w above
  // the 32-bit range, size = 2^63, a number in mine, or an incoming member that is not a record.
  const std::string bad[] = {
      "",
      "[]",
      "not json",
      good.substr(0, good.size() - 1),
      without(R"("got":[0,5,511],)"),
      without(R"(,"mine":["abcdefgh","mmmmmmmm"])"),
      without(R"(,"wave":"AAEC")"),
      replaced(R"("peer":255)", R"("peer":-255)"),
      replaced(R"("peer":255)", R"("peer":255.0)"),
      replaced(R"("peer":255)", R"("peer":"255")"),
      replaced(R"("n":2)", R"("n":4294967296)"),
      replaced(R"("got":[0,5,511])", R"("got":[0,-5])"),
      replaced(R"("w":-3)", R"("w":2147483648)"),
      replaced(R"("size":4194304,"sha")", R"("size":9223372036854775808,"sha")"),
      replaced(R"("mine":["abcdefgh")", R"("mine":[1)"),
      replaced(R"("incoming":{)", R"("incoming":{"x":1,)"),
  };
  for (const auto& text : bad) EXPECT_FALSE(parse_transfers_json(text)) << text;

  EXPECT_FALSE(parse_transfers_json(replaced(R"("outgoing":{)", R"("outgoing":{"#":0,)")))
      << "an outgoing member that is not a record voids the file";

  // Members the file does not define are skipped.
  std::string extra = replaced(R"({"outgoing")", R"({"version":3,"outgoing")");
  // 11 is the length of "peer":255, including its comma. An unknown member with a nested value is
  // inserted there, and it must be skipped rather than refused.
  extra.replace(extra.find(R"("peer":255,)"), 11, R"("peer":255,"note":[true],)");
  auto skipped = parse_transfers_json(extra);
  ASSERT_TRUE(skipped);
  expect_same(*skipped, sample_state());
}

class TransferFiles : public testing::MediaDirTest {};

TEST_F(TransferFiles, SaveThenLoadAndCleanStart) {
  TransferStore s = new_store("media");
  s.state = sample_state();
  s.dirty = true;
  // save_transfers returns false on success and clears dirty, and the test expects no temporary
  // file to be left behind.
  ASSERT_FALSE(save_transfers(s));
  EXPECT_FALSE(s.dirty);
  EXPECT_EQ(text_of(s.dir / ".transfers.json"), transfers_json(s.state));
  EXPECT_FALSE(fs::exists(s.dir / ".transfers.json.tmp"));

  TransferStore loaded = load_transfers(s.dir);
  EXPECT_EQ(loaded.dir, s.dir);
  EXPECT_FALSE(loaded.dirty);
  expect_same(loaded.state, s.state);
}

TEST_F(TransferFiles, MissingOrBrokenFileLoadsEmpty) {
  TransferStore s = new_store("media");
  {
    // Only the media log is captured; a folder that has never been saved must log nothing.
    LogCapture log(kMediaLog);
    EXPECT_EQ(transfers_json(load_transfers(s.dir).state), kEmptyState);
    EXPECT_TRUE(log.entries().empty());  // nothing saved yet is nothing to report
  }
  // One record lacking a member loses every record, not only that one.
  std::string text = transfers_json(sample_state());
  // Removing a single member makes the whole file unreadable, so every record is lost, not just
  // the one that lacks it.
  text.erase(text.find(R"("got":[0,5,511],)"), std::string(R"("got":[0,5,511],)").size());
  write_file(s.dir / ".transfers.json", as_bytes(text));
  TransferStore loaded = load_transfers(s.dir);
  EXPECT_EQ(transfers_json(loaded.state), kEmptyState);
  EXPECT_FALSE(loaded.dirty);
  // A leftover temporary file is never read.
  write_file(s.dir / ".transfers.json.tmp", as_bytes(transfers_json(sample_state())));
  EXPECT_EQ(transfers_json(load_transfers(s.dir).state), kEmptyState);
}

TEST_F(TransferFiles, BrokenFileIsReportedAndKeptAsideBeforeTheNextSave) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string lacking = transfers_json(sample_state());
  lacking.erase(lacking.find(R"("got":[0,5,511],)"), std::string(R"("got":[0,5,511],)").size());
  const Case cases[] = {
      {"not JSON", "{\"outgoing\":"},
      {"a record lacking a member", lacking},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferStore s = new_store(c.name);
    const auto file = s.dir / ".transfers.json";
    const auto aside = s.dir / ".transfers.json.damaged";
    // An older file in the aside location is replaced: after loading it holds the newly broken
    // text.
    write_file(aside, as_bytes("an older broken file"));
    write_file(file, as_bytes(c.text));
    LogCapture log(kMediaLog);
    TransferStore loaded = load_transfers(s.dir);
    EXPECT_EQ(transfers_json(loaded.state), kEmptyState);
    EXPECT_FALSE(loaded.dirty);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, spdlog::level::warn);
    // The warning text is checked exactly, including both paths.
    EXPECT_EQ(entries[0].text, file.string() + " is not a transfer state that can be read; it is kept as " +
                                   aside.string() + " and the transfers start empty");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(text_of(aside), c.text);

    // The next save writes a fresh file; the broken one stays where it was put.
    loaded.state = sample_state();
    loaded.dirty = true;
    ASSERT_FALSE(save_transfers(loaded));
    EXPECT_EQ(text_of(file), transfers_json(loaded.state));
    EXPECT_EQ(text_of(aside), c.text);
    // Housekeeping leaves it alone too.
    prune_transfers(loaded, {}, 1'800'000'000'000);
    EXPECT_TRUE(fs::exists(aside));
  }
}

TEST_F(TransferFiles, FailedSaveKeepsTheOldFileAndStaysDirty) {
  TransferStore s = new_store("media");
  s.dirty = true;
  // The first save writes the empty state, so there is an old file that the failed save must leave
  // unchanged.
  ASSERT_FALSE(save_transfers(s));
  s.state = sample_state();
  s.dirty = true;
  // A folder in the way of the temporary file makes the write fail, even for root.
  fs::create_directory(s.dir / ".transfers.json.tmp");
  // A failed save returns true and keeps dirty set, so a later save tries again.
  EXPECT_TRUE(save_transfers(s));
  EXPECT_TRUE(s.dirty);
  EXPECT_EQ(text_of(s.dir / ".transfers.json"), kEmptyState);
  fs::remove(s.dir / ".transfers.json.tmp");
  EXPECT_FALSE(save_transfers(s));
  EXPECT_FALSE(s.dirty);
  EXPECT_EQ(text_of(s.dir / ".transfers.json"), transfers_json(sample_state()));
}

TEST_F(TransferFiles, ForgetRemovesEveryTraceAndLeavesAMarker) {
  TransferStore s = new_store("media");
  const std::string fid = "abcdefgh12";
  for (std::uint64_t peer : {1ULL, 2ULL, 3ULL}) s.state.outgoing[format_id_text(fid, peer)] = out_record(fid, peer);
  // Has the same start as fid, so it must survive; forgetting matches the fid exactly, not a
  // prefix.
  s.state.outgoing[format_id_text("abcdefgh123", 1)] = out_record("abcdefgh123", 1);  // a longer fid with the same start
  s.state.incoming[fid] = in_record(fid);
  s.state.announced[fid] = Announced{};
  s.state.mine = {fid};
  write_file(s.dir / fid, Bytes{1});
  write_file(s.dir / (fid + ".part"), Bytes{1});

  // An upper-case variant and a path with ../ match nothing: no record changes, dirty stays unset
  // and no marker is made.
  forget_transfer(s, "ABCDEFGH");
  forget_transfer(s, "../media/" + fid);
  EXPECT_FALSE(s.dirty);
  EXPECT_FALSE(fs::exists(s.dir / "ABCDEFGH.gone"));
  EXPECT_EQ(s.state.outgoing.size(), 4u);

  forget_transfer(s, fid);
  EXPECT_TRUE(s.dirty);
  ASSERT_EQ(s.state.outgoing.size(), 1u);
  EXPECT_EQ(s.state.outgoing.begin()->second.fid, "abcdefgh123");
  EXPECT_TRUE(s.state.incoming.empty());
  EXPECT_TRUE(s.state.announced.empty());
  EXPECT_TRUE(s.state.mine.empty());
  EXPECT_FALSE(fs::exists(s.dir / fid));
  EXPECT_FALSE(fs::exists(s.dir / (fid + ".part")));
  EXPECT_TRUE(media_file_gone(s.dir, fid));
  // The marker left behind is an empty file named after the fid with .gone added.
  EXPECT_EQ(fs::file_size(s.dir / (fid + ".gone")), 0u);
}

TEST_F(TransferFiles, ClearEmptiesTheFolderButKeepsSubFolders) {
  TransferStore s = new_store("media");
  s.state = sample_state();
  ASSERT_FALSE(save_transfers(s));
  write_file(s.dir / ".transfers.json.tmp", Bytes{1});
  write_file(s.dir / "abcdefgh", Bytes{1});
  write_file(s.dir / "zzzz0000.part", Bytes{1});
  fs::create_directories(s.dir / ".open" / "abcdefgh");
  s.dirty = true;
  // Every file goes, including the state file and the temporary file, while sub-folders and what
  // they hold stay. The state is emptied and marked clean.
  clear_media_dir(s);
  EXPECT_FALSE(s.dirty);
  EXPECT_EQ(transfers_json(s.state), kEmptyState);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(s.dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{".open"});
  EXPECT_TRUE(fs::exists(s.dir / ".open" / "abcdefgh"));
}

// Prune keeps records and files whose fid is in the kept set. It forgets other transfers, leaving
// fresh .gone markers, and removes stray files and old markers. State files and folders are not
// touched.
TEST_F(TransferFiles, PruneFollowsTheMessages) {
  constexpr std::uint64_t kDay = 86'400'000;
  // Markers made during the test carry the real time, so the test runs at the real time.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  TransferStore s = new_store("media");
  // Kept messages: their files stay, with or without a record.
  const std::string kept_out = "keepout1", kept_part = "keeppart", kept_gone = "keepgone";
  // Messages that no longer exist.
  const std::string old_out = "oldout11", old_in = "oldin111", recent_gone = "gone6day", old_gone = "gone8day",
                    stray = "strayfile";
  s.state.outgoing[format_id_text(kept_out, 1)] = out_record(kept_out, 1);
  s.state.outgoing[format_id_text(old_out, 1)] = out_record(old_out, 1);
  s.state.incoming[old_in] = in_record(old_in);
  s.state.announced[kept_part] = Announced{};
  s.state.announced[stray] = Announced{};
  s.state.mine = {kept_out, old_out};
  for (const auto& name : {kept_out, old_out, kept_part + ".part", old_in + ".part", kept_gone + ".gone",
                           recent_gone + ".gone", old_gone + ".gone", stray, std::string(".transfers.json"),
                           std::string(".transfers.json.tmp")})
    write_file(s.dir / name, Bytes{1});
  fs::create_directories(s.dir / ".open" / old_out);
  fs::create_directories(s.dir / "somefolder");
  // This marker is 30 days old but stays, because its fid is in the kept set.
  set_mtime_ms(s.dir / (kept_gone + ".gone"), now - 30 * kDay);
  set_mtime_ms(s.dir / (recent_gone + ".gone"), now - 6 * kDay);
  // One millisecond over seven days, so this marker is removed.
  set_mtime_ms(s.dir / (old_gone + ".gone"), now - 7 * kDay - 1);

  prune_transfers(s, {kept_out, kept_part, kept_gone}, now);
  EXPECT_TRUE(s.dirty);
  EXPECT_EQ(s.state.outgoing.size(), 1u);
  EXPECT_TRUE(s.state.outgoing.contains(format_id_text(kept_out, 1)));
  EXPECT_TRUE(s.state.incoming.empty());
  EXPECT_EQ(s.state.announced.size(), 1u);
  EXPECT_TRUE(s.state.announced.contains(kept_part));
  // Records in mine are also dropped unless their fid is kept.
  EXPECT_EQ(s.state.mine, std::set<std::string>{kept_out});

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(s.dir)) left.insert(e.path().filename().string());
  // Forgotten transfers leave fresh markers; the 8-day-old marker and the stray file go.
  const std::set<std::string> expected = {kept_out,
                                          kept_part + ".part",
                                          kept_gone + ".gone",
                                          recent_gone + ".gone",
                                          old_out + ".gone",
                                          old_in + ".gone",
                                          ".transfers.json",
                                          ".transfers.json.tmp",
                                          ".open",
                                          "somefolder"};
  EXPECT_EQ(left, expected);

  // Exactly a week old, the marker stays; a moment later it goes.
  prune_transfers(s, {kept_out, kept_part, kept_gone}, now + kDay);
  EXPECT_TRUE(fs::exists(s.dir / (recent_gone + ".gone")));
  prune_transfers(s, {kept_out, kept_part, kept_gone}, now + kDay + 1);
  EXPECT_FALSE(fs::exists(s.dir / (recent_gone + ".gone")));
  // This marker was made by the first prune at the real time, so it is only one day old.
  EXPECT_TRUE(fs::exists(s.dir / (old_out + ".gone")));
  EXPECT_TRUE(fs::exists(s.dir / (kept_gone + ".gone")));

  // With nothing kept, every open transfer is forgotten.
  prune_transfers(s, {}, now + kDay);
  EXPECT_TRUE(s.state.outgoing.empty());
  EXPECT_TRUE(s.state.mine.empty());
  EXPECT_FALSE(fs::exists(s.dir / kept_out));
}

}  // namespace
}  // namespace sorvane
