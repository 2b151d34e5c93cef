// The game files: what a first load reads from each of the four files at
// and past their limits, and the copy kept of a file that did not load whole
// before a save replaces it.
#include "sorvane/app/games/game_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "sorvane/core/json_read.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/temp_dir.h"

namespace sorvane {
namespace {

namespace fs = std::filesystem;

// Sixteen-hex-digit ids for the own player, the peer, a third player and a group; every fixture
// below is built from them.
const std::string kOwn = "0123456789abcdef";
const std::string kPeer = "fedcba9876543210";
const std::string kThird = "1111111111111111";
const std::string kGroup = "00000000000000ff";

// Zero-padded to 32 lowercase hex digits, so game_id(255) is 30 zeros then "ff"; the 40-byte
// buffer holds the 32 digits and the terminator.
std::string game_id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// An invitation from the peer, waiting for the own player.
OrderedJson chess_offer(int n, std::int64_t created = 10) {
  ChessGame g;
  g.id = game_id(n);
  g.white = kPeer;
  g.black = kOwn;
  g.phase = ChessPhase::offer;
  g.received = 1;
  // Callers vary `created` only to tell two records with the same id apart.
  g.created = created;
  return chess_game_json(g);
}

// An imposter game in kGroup, made by kOwn with all three players; only the id changes with n.
OrderedJson imposter_lobby(int n) {
  return imposter_game_json(new_imposter_game(game_id(n), kGroup, kOwn, {kOwn, kPeer, kThird}));
}

// Entries go in as given, so a bare number such as 7 can be planted among valid records.
std::string array_of(const std::vector<OrderedJson>& entries) {
  OrderedJson a = OrderedJson::array();
  for (const auto& e : entries) a.push_back(e);
  return json_dump(a);
}

// The text grown to exactly `size` bytes with white space after the "[".
std::string padded(const std::string& array_text, std::size_t size) {
  // The check records a failure when the text is already longer than the target; otherwise the
  // spaces keep the JSON the same while setting its byte count, e.g. "[1]" padded to 6 is "[",
  // three spaces, then "1]".
  EXPECT_LE(array_text.size(), size);
  return "[" + std::string(size - array_text.size(), ' ') + array_text.substr(1);
}

std::vector<std::string> chess_ids(const GameStores& s) {
  std::vector<std::string> out;
  for (const auto& g : s.chess.games) out.push_back(g.id);
  return out;
}

std::vector<std::string> imposter_ids(const GameStores& s) {
  std::vector<std::string> out;
  for (const auto& g : s.imposter.games) out.push_back(g.id);
  return out;
}

std::vector<std::string> ids(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(game_id(i));
  return out;
}

// Name, size and time of every entry: what a load must leave as it was.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> listing(const fs::path& dir) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> out;
  // Anything that is not a regular file is listed with size 0, so only its name and write time are
  // compared.
  for (const auto& e : fs::directory_iterator(dir))
    out[e.path().filename().string()] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
  return out;
}

TEST(GameFiles, RecordsBuiltHereLoadBack) {
  // The fixtures below rely on these records being valid.
  ASSERT_TRUE(read_chess_game(chess_offer(1), kOwn));
  ASSERT_TRUE(parse_imposter_game(imposter_lobby(1), kOwn));
}

TEST(GameFiles, ChessLimitsAndEntries) {
  std::vector<OrderedJson> many;
  for (int i = 0; i < 128; ++i) many.push_back(chess_offer(i));
  // The 7 takes the place of offer 4, fifth in the array and inside the range that is read.
  std::vector<OrderedJson> fifth_bad = {chess_offer(0), chess_offer(1), chess_offer(2), chess_offer(3), 7,
                                        chess_offer(5)};
  // Same id as offer 1 but with a white player that is no peer; placed after two copies of id 1,
  // it must not empty the list the way a bare number does.
  OrderedJson broken = chess_offer(1, 30);
  broken["white"] = "not a peer";
  const std::string one = array_of({chess_offer(1)});

  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"exactly 1,048,576 bytes is read", padded(one, 1048576), {game_id(1)}},
      {"1,048,577 bytes is not", padded(one, 1048577), {}},
      {"a number as the 129th entry is never looked at", array_of([&] {
         // 129 entries: the first 128 offers, then a number that lies past the 128 entries that
         // are read.
         auto v = many;
         v.push_back(7);
         return v;
       }()),
       ids(0, 128)},
      {"a number among the first 128 empties the list", array_of(fifth_bad), {}},
      {"a repeated id keeps the first",
       array_of({chess_offer(1, 10), chess_offer(2), chess_offer(1, 20), broken}),
       {game_id(1), game_id(2)}},
      {"not an array", R"({"id":1})", {}},
      {"not JSON", "[{", {}},
  };
  // A fresh directory for each case, holding only games.json, so the other three files are
  // missing.
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "games.json", c.text);
    GameStores s = read_game_stores(dir.path(), kOwn);
    EXPECT_EQ(chess_ids(s), c.want) << c.what;
    // With ids 1 and 2 kept, the first record for id 1 has created 10 and its repeat 20, so 10
    // shows the first one was kept.
    if (c.want.size() == 2) EXPECT_EQ(s.chess.games[0].created, 10) << c.what;
  }
}

// ids(8, 40) is the last 32 of 40; with 97 entries only 0 to 95 are read, and the last 32 of those
// are 64 to 95.
TEST(GameFiles, ImposterKeepsTheLast32OpenOfThe96Read) {
  std::vector<OrderedJson> forty;
  for (int i = 0; i < 40; ++i) forty.push_back(imposter_lobby(i));
  std::vector<OrderedJson> ninety_seven;
  for (int i = 0; i < 97; ++i) ninety_seven.push_back(imposter_lobby(i));
  auto ninety_six_then_number = ninety_seven;
  // Unlike a number among the chess entries that are read, a number in the 97th place changes
  // nothing because it is never read.
  ninety_six_then_number.back() = 7;

  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"40 open games keep the last 32", array_of(forty), ids(8, 40)},
      {"the 97th entry is never read", array_of(ninety_seven), ids(64, 96)},
      {"not even when it is no object", array_of(ninety_six_then_number), ids(64, 96)},
      {"an empty array", "[]", {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "imposter.json", c.text);
    EXPECT_EQ(imposter_ids(read_game_stores(dir.path(), kOwn)), c.want) << c.what;
  }
}

TEST(GameFiles, SoloAndTableLimits) {
  // A solo record of kind "four" with no moves; the table file holds one lobby made by kOwn with
  // kPeer.
  const std::string solo = R"([{"kind":"four","level":"friendly","moves":[]}])";
  TableGame lobby = new_table_game(game_id(3), "four", "", kOwn, {kOwn, kPeer}, "app");
  const std::string table = table_list_json({lobby});
  struct Case {
    const char* what;
    std::string solo;
    std::string table;
    std::size_t solo_matches;
    std::size_t table_games;
  } cases[] = {
      {"at their limits", padded(solo, 8192), padded(table, 1048576), 1, 1},
      {"one byte over", padded(solo, 8193), padded(table, 1048577), 0, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "solo-games.json", c.solo);
    write_file(dir / "table-games.json", c.table);
    GameStores s = read_game_stores(dir.path(), kOwn);
    EXPECT_EQ(s.solo.size(), c.solo_matches) << c.what;
    EXPECT_EQ(s.table.games.size(), c.table_games) << c.what;
    // In both cases the kept texts equal what the loaded stores serialise to, the empty over-limit
    // stores included.
    EXPECT_EQ(s.table_text, s.table.text) << c.what;
    EXPECT_EQ(s.solo_text, solo_matches_json(s.solo)) << c.what;
  }
}

TEST(GameFiles, LoadingWritesNothing) {
  TempDir dir;
  // Each file fails in its own way: a number among the chess entries, a number as the only table
  // entry, an imposter file one byte over its limit, and solo text that is not JSON.
  write_file(dir / "games.json", array_of({chess_offer(1), 7}));
  write_file(dir / "table-games.json", "[1]");
  write_file(dir / "imposter.json", padded("[]", 1048577));
  write_file(dir / "solo-games.json", "nonsense");
  const auto before = listing(dir.path());
  GameStores s = read_game_stores(dir.path(), kOwn);
  EXPECT_TRUE(s.chess.games.empty());
  // Equal listings show that loading made no copy and touched no file; copies come only from
  // saves.
  EXPECT_EQ(listing(dir.path()), before);
}

TEST(GameFiles, MissingFilesGiveEmptyStoresAndNoBackupDue) {
  TempDir dir;
  GameStores s = read_game_stores(dir.path(), kOwn);
  EXPECT_TRUE(s.chess.games.empty() && s.table.games.empty() && s.imposter.games.empty() && s.solo.empty());
  EXPECT_EQ(s.chess.own_id, kOwn);
  EXPECT_EQ(s.imposter.own_id, kOwn);
  // backups_due is shared through a pointer; with no file on disk, nothing is due for any of the
  // four.
  EXPECT_EQ(*s.backups_due, (GameBackupsDue{false, false, false, false}));
}

// A file that lost records on loading is kept once, as it was, before the
// first save replaces it; a file that loaded whole is simply replaced.
TEST(GameFiles, ALossyFileIsKeptBeforeItsFirstSave) {
  TempDir dir;
  const std::string lossy = array_of({chess_offer(1), chess_offer(2), 7});
  const std::string whole = table_list_json({new_table_game(game_id(3), "four", "", kOwn, {kOwn, kPeer}, "app")});
  write_file(dir / "games.json", lossy);
  write_file(dir / "table-games.json", whole);
  GameStores s = read_game_stores(dir.path(), kOwn);
  // The 7 among the first entries empties the chess list, so this file lost records and a copy of
  // it is due.
  ASSERT_TRUE(s.chess.games.empty());

  // The saver gets the same backups_due the load filled in, which is how it knows games.json must
  // be copied first.
  GameSaver chess = game_saver(dir.path(), GameFile::chess, s.backups_due);
  ASSERT_TRUE(chess("[]"));
  EXPECT_EQ(read_file(dir / "games.json"), "[]");
  // The copy holds the file's bytes as they were loaded, not the new text.
  EXPECT_EQ(read_file(dir / "games.json.bak"), lossy);
  // Only once: later saves leave the kept copy alone.
  write_file(dir / "games.json.bak", "kept");
  ASSERT_TRUE(chess("[ ]"));
  EXPECT_EQ(read_file(dir / "games.json.bak"), "kept");

  GameSaver table = game_saver(dir.path(), GameFile::table, s.backups_due);
  ASSERT_TRUE(table("[]"));
  // table-games.json loaded whole, so its save makes no copy.
  EXPECT_FALSE(fs::exists(dir / "table-games.json.bak"));
}

TEST(GameFiles, NoSaveReplacesALossyFileItCouldNotKeep) {
  TempDir dir;
  // Numbers where imposter records belong: the load loses all three, so a copy is due before any
  // save.
  const std::string lossy = "[1,2,3]";
  write_file(dir / "imposter.json", lossy);
  // A non-empty folder at the copy's path keeps the copy from being made.
  fs::create_directories(dir / "imposter.json.bak" / "in-the-way");
  GameStores s = read_game_stores(dir.path(), kOwn);
  // Unable to keep the lossy file, the writer returns false, leaves the file as it was and leaves
  // no temporary.
  EXPECT_FALSE(s.imposter.writer("[]"));
  EXPECT_EQ(read_file(dir / "imposter.json"), lossy);
  EXPECT_FALSE(fs::exists(dir / "imposter.json.tmp"));
}

TEST(GameFiles, AFailedWriteLeavesTheFileAndNoTemporary) {
  TempDir dir;
  write_file(dir / "games.json", "[]");
  // A folder where the temporary file goes: the write cannot start.
  fs::create_directories(dir / "games.json.tmp" / "x");
  EXPECT_FALSE(write_game_file(dir / "games.json", "[1]"));
  EXPECT_EQ(read_file(dir / "games.json"), "[]");
  // With the folder gone the same write succeeds, and no temporary is left next to the file.
  fs::remove_all(dir / "games.json.tmp");
  EXPECT_TRUE(write_game_file(dir / "games.json", "[1]"));
  EXPECT_EQ(read_file(dir / "games.json"), "[1]");
  EXPECT_FALSE(fs::exists(dir / "games.json.tmp"));
}

}  // namespace
}  // namespace sorvane
