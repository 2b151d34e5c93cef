// Erasing everything: what goes, what stays, what the disk still holds, and
// the start that follows.
#include "sorvane/app/messenger/wipe.h"

#include <gtest/gtest.h>

#include "messenger_test_util.h"
#include "sorvane/app/keys/keys.h"
#include "sorvane/app/messenger/sending.h"
#include "sorvane/core/envelope.h"
#include "sorvane/testing/files.h"

namespace sorvane {
namespace {

using namespace app_test;
namespace fs = std::filesystem;

// Exercises `wipe` in three setups. The first fills every store it can reach: database rows in
// both the main file and its write-ahead log, app files, media entries, in-memory state and a kept
// key agreement. It then checks what is gone, what survives, what the radio sees and that a
// restart brings a new identity with default switches. The other two cover a chosen folder, where
// the credential store is never opened, and an unavailable credential store, which does not stop
// the wipe. `file_holds` searches the raw bytes, so a match means the text is still on disk
// whatever the tables show.
bool file_holds(const fs::path& p, const std::string& text) {
  return read_file(p).find(text) != std::string::npos;
}

// Returns -1 rather than 0 when the table cannot be prepared or stepped, so a table that no longer
// exists never passes as an empty one.
std::int64_t rows(Messenger& m, const std::string& table) {
  auto db = db_lock(m);
  Stmt s = db->prepare("SELECT COUNT(*) FROM " + table);
  if (!s || s.step() != Stmt::Step::Row) return -1;
  return s.column_int(0);
}

TEST(Wipe, ErasesEverythingAndStartsAgainAsANewInstallation) {
  AppMesh mesh(2);
  mesh.name(0, "Ann");
  mesh.name(1, "Ben");
  mesh.link(0, 1);
  Messenger& m = mesh[0];
  const fs::path dir = m.dir;
  // Waiting until Ben is reachable and stored as a peer gives the peers table a row to erase and
  // lets `peer_identity` find his key further down.
  ASSERT_TRUE(AppMesh::eventually([&] { return mesh.reaches(0, 1) && get_peer(*db_lock(m), mesh.id_text(1)); }));
  // Kept because the restart gives a new id, and the radio's record of this device stays keyed by
  // the old one.
  const std::uint64_t old_id = mesh.id(0);

  // Rows of every kind, one text already in the database file, one only in its log.
  const std::string in_file = "zebra-marmalade-in-the-file";
  const std::string in_log = "zebra-marmalade-in-the-log";
  {
    auto db = db_lock(m);
    Message a = text_message("m1", mesh.id_text(1), 1, true, 2);
    a.body = in_file;
    ASSERT_TRUE(insert_message(*db, a));
    ASSERT_TRUE(put_pref(*db, kPrefReadReceipts, "0"));
    ASSERT_TRUE(put_pref(*db, kPrefTheme, "dark"));
    ASSERT_TRUE(save_group(*db, "g:00112233445566ff", "Group", "e", 0, mesh.id_text(0), {mesh.id_text(1)}, 1, true));
    ASSERT_TRUE(add_group_ack(*db, "m1", mesh.id_text(1)));
    // The two extra tables are created here so the wipe has to deal with them.
    // `wal_checkpoint(TRUNCATE)` then moves everything written so far into the database file and
    // empties the log, so `in_file` ends up only in the file and `m2`, inserted afterwards, only
    // in the log.
    ASSERT_EQ(db->exec("CREATE TABLE IF NOT EXISTS officials (peer TEXT PRIMARY KEY, bundle TEXT NOT NULL);"
                       "INSERT INTO officials VALUES ('aa', 'bundle');"
                       "CREATE TABLE IF NOT EXISTS carry (id TEXT PRIMARY KEY, dst TEXT NOT NULL, origin TEXT NOT NULL, "
                       "packet BLOB NOT NULL, expires INTEGER NOT NULL);"
                       "INSERT INTO carry VALUES ('c', 'd', 'o', x'00', 1);"
                       "PRAGMA wal_checkpoint(TRUNCATE);"),
              0);
    Message b = text_message("m2", "#here", 2, true, 1);
    b.body = in_log;
    ASSERT_TRUE(insert_message(*db, b));
  }
  // These preconditions prove both texts are physically present before the wipe, so the checks
  // after it mean something.
  ASSERT_TRUE(file_holds(dir / kDatabaseFile, in_file));
  ASSERT_TRUE(file_holds(dir / "sorvane.db-wal", in_log));

  for (const char* f : kGameFiles) write_file(dir / f, "{}");
  write_file(dir / kBoardFile, "{}");
  write_file(dir / kIdentityFileName, "left from an earlier start");
  const fs::path media = dir / kMediaFolder;
  fs::create_directories(media / kOpenFolder / "abcdefgh");
  // A folder with a name of its own, which must survive while the entries beside it go.
  fs::create_directories(media / "keep");
  write_file(media / "abcdefgh", "photo");
  write_file(media / "ijklmnop.part", "half");
  write_file(media / kTransfersFile, "{}");
  write_file(media / kOpenFolder / "abcdefgh" / "photo.jpg", "copy");
  write_file(media / "keep" / "file", "kept");

  {
    auto games = lock_games(m);
    games->screen = true;
    games->error = "an error";
    games->stores->solo_text = "in memory before the erase";
  }
  const std::string deleted(16, 'b');
  lock_board(m)->board->deleted.insert(deleted);
  badges_state(m)->offered["aa"] = ListOffer{"x", m.time->now()};
  {
    auto extras = m.extras.lock();
    FindEntry live_find;
    live_find.until = now_ms(m) + 60'000;
    extras->finds["aa"] = live_find;
    extras->last_carry_refresh = 77;
  }
  prune_finds(m);  // live signal on
  // A message sealed for Ben keeps the agreement with his key in memory.
  auto ben = peer_identity(m, mesh.id_text(1));
  ASSERT_TRUE(ben && seal_json(m.own_identity, *ben, as_bytes("hi")));
  ASSERT_TRUE(m.own_identity.kept_agreements().holds(ben->pub));
  // Counted now so that a rise afterwards shows the wipe notified the window.
  const int changes = mesh.ui(0).changes();

  wipe(m);
  // The agreement kept in memory by the `seal_json` call above is dropped, not only the data on
  // disk.
  EXPECT_EQ(m.own_identity.kept_agreements().size(), 0u);

  for (const char* table : {"messages", "peers", "prefs", "groups", "group_acks", "carry", "encounters"})
    EXPECT_EQ(rows(m, table), 0) << table;
  // The `officials` table is checked in `sqlite_master` because it must be dropped, not merely
  // emptied, and `rows` would only report -1 for it.
  EXPECT_EQ(scalar(*db_lock(m), "SELECT COUNT(*) FROM sqlite_master WHERE name='officials'"), "0");
  // Neither text is left in the bytes of the database file or its log, although the database file
  // itself still exists.
  for (const std::string& text : {in_file, in_log}) {
    EXPECT_FALSE(file_holds(dir / kDatabaseFile, text)) << text;
    EXPECT_FALSE(file_holds(dir / "sorvane.db-wal", text)) << text;
  }
  for (const char* f : kGameFiles) EXPECT_FALSE(fs::exists(dir / f)) << f;
  EXPECT_FALSE(fs::exists(dir / kBoardFile));
  EXPECT_FALSE(fs::exists(dir / kIdentityFileName));
  EXPECT_FALSE(fs::exists(media / "abcdefgh"));
  EXPECT_FALSE(fs::exists(media / "ijklmnop.part"));
  EXPECT_FALSE(fs::exists(media / kTransfersFile));
  EXPECT_FALSE(fs::exists(media / kOpenFolder));
  EXPECT_EQ(read_file(media / "keep" / "file"), "kept");
  EXPECT_TRUE(fs::exists(dir / kDatabaseFile));

  {
    // The old stores are gone. A message handled since may already have
    // loaded them again, from the files that are no longer there.
    auto games = m.games.lock();
    if (games->stores) EXPECT_EQ(games->stores->solo_text, "[]");
  }
  EXPECT_FALSE(m.games.lock()->screen);
  {
    // The same for the board: dropped, or already loaded again from no file
    // by a gossip since (what it holds then is checked just below).
    auto board = m.board.lock();
    if (board->board) EXPECT_EQ(*board->board, Board{}) << "the board is loaded afresh";
    EXPECT_FALSE(board->dirty);
  }
  EXPECT_TRUE(lock_board(m)->board->deleted.empty()) << "with board.json gone it loads empty";
  {
    auto badges = m.badges.lock();
    EXPECT_FALSE(badges->loaded);
    EXPECT_TRUE(badges->offered.empty());
  }
  {
    auto extras = m.extras.lock();
    EXPECT_TRUE(extras->finds.empty());
    // This counter is left as it was: the wipe clears the finds but not this value.
    EXPECT_EQ(extras->last_carry_refresh, 77);
  }
  {
    auto live = live_lock(m);
    // The live profile becomes the erased profile and no peer stays reachable.
    EXPECT_EQ(live->me, erased_profile());
    EXPECT_TRUE(live->reachable.empty());
  }
  EXPECT_FALSE(mesh.credentials(0).get(kCredentialService, kCredentialUser).has_value());
  // The live signal went on with `prune_finds` before the wipe and must go off after it, giving
  // exactly the history true then false.
  ASSERT_TRUE(AppMesh::eventually([&] { return mesh.radio().live_rssi(old_id) == std::vector<bool>{true, false}; }));
  // The device's last card for the old id must be empty, at version 0 and marked as a ghost.
  ASSERT_TRUE(AppMesh::eventually([&] { return mesh.radio().cards(old_id).back().card.empty(); }));
  auto last = mesh.radio().cards(old_id).back();
  EXPECT_EQ(last.version, 0);
  EXPECT_TRUE(last.ghost);
  EXPECT_GT(mesh.ui(0).changes(), changes);
  EXPECT_TRUE(mesh.restart_requested(0));

  // The next start: a new identity, no profile, every switch at its default.
  mesh.stop(0);
  // Starting again yields no error, and the new instance must behave like a first installation.
  ASSERT_EQ(mesh.start(0), std::nullopt);
  Messenger& fresh = mesh[0];
  EXPECT_NE(mesh.id(0), old_id);
  EXPECT_EQ(live_lock(fresh)->me.name, "");
  EXPECT_TRUE(pref_on(fresh, kPrefReadReceipts));
  EXPECT_EQ(pref_theme(get_pref(*db_lock(fresh), kPrefTheme)), "system");
  EXPECT_FALSE(pref_sticker_on(get_pref(*db_lock(fresh), kPrefStickerTint)));
  ASSERT_TRUE(AppMesh::eventually([&] { return mesh.radio().known_peers(mesh.id(0)).has_value(); }));
  // The radio is told of no known peers at all, not merely of fewer.
  EXPECT_EQ(mesh.radio().known_peers(mesh.id(0)), std::vector<std::uint64_t>{});
  EXPECT_TRUE(lock_board(fresh)->board->records.empty());
}

TEST(Wipe, AChosenFolderNeverTouchesTheCredentialStore) {
  AppMesh::Options chosen;
  // With a folder of the caller's choosing the identity lives in a file there. The wipe removes
  // that file, and the credential counter must show no open at all.
  chosen.default_folder = false;
  AppMesh mesh(1, chosen);
  const std::uint64_t old_id = mesh.id(0);
  ASSERT_TRUE(fs::exists(mesh.folder(0) / kIdentityFileName));
  wipe(mesh[0]);
  EXPECT_FALSE(fs::exists(mesh.folder(0) / kIdentityFileName));
  EXPECT_EQ(mesh.credentials(0).counts().opens, 0);
  EXPECT_TRUE(mesh.restart_requested(0));
  mesh.stop(0);
  ASSERT_EQ(mesh.start(0), std::nullopt);
  EXPECT_NE(mesh.id(0), old_id);
}

TEST(Wipe, GoesOnWithoutACredentialStore) {
  AppMesh mesh(1);
  write_file(mesh.folder(0) / kIdentityFileName, "stray");
  // With the store failing, the wipe still removes the stray identity file and asks for a restart.
  // Once the faults are cleared the stored credential is still present, because it could not be
  // deleted.
  mesh.credentials(0).set_faults({.unavailable = true});
  wipe(mesh[0]);
  EXPECT_FALSE(fs::exists(mesh.folder(0) / kIdentityFileName));
  EXPECT_TRUE(mesh.restart_requested(0));
  mesh.credentials(0).set_faults({});
  EXPECT_TRUE(mesh.credentials(0).get(kCredentialService, kCredentialUser).has_value()) << "still there: not deleted";
}

}  // namespace
}  // namespace sorvane
