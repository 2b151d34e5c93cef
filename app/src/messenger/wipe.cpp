#include "sorvane/app/messenger/wipe.h"

#include <system_error>

#include "sorvane/app/keys/keys.h"
#include "sorvane/app/messenger/profile.h"
#include "sorvane/app/store/store_groups.h"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

void wipe(Messenger& m) {
  // Every row of the messaging tables. Secure delete overwrites what the
  // deletions free, so the erased texts do not stay behind in free pages.
  {
    auto db = db_lock(m);
    (void)db->exec("PRAGMA secure_delete=ON");
    (void)db->exec(
        "DELETE FROM messages; DELETE FROM peers; DELETE FROM prefs; DELETE FROM groups; DELETE FROM group_acks;");
    (void)drop_group_leaves(*db);
  }
  // The games, and their files.
  {
    auto games = m.games.lock();
    *games = GamesState{};
    for (const char* file : kGameFiles) {
      remove_quietly(m.dir / file);
      remove_quietly(m.dir / (std::string(file) + kGameBackupSuffix));
    }
  }
  // The media folder's files and transfer state; sub-folders other than .open stay.
  {
    auto media = lock_media(m);
    media->listing.reset();
    if (TransferStore* store = media_state(*media, m.dir)) {
      clear_media_dir(*store);
      std::error_code ec;
      fs::remove_all(store->dir / kOpenFolder, ec);
    }
  }
  // The board: absent again, its file gone (under the lock, so no save or
  // load runs between the two).
  {
    auto board = m.board.lock();
    remove_quietly(m.dir / kBoardFile);
    *board = BoardState{};
  }
  // A new badge state (the issuer roots belong to the module and stay).
  *m.badges.lock() = BadgeState{};
  // The officials (the badge state creates the table again on its next use).
  (void)db_lock(m)->exec("DROP TABLE IF EXISTS officials;");
  // The extras' maps, live signal updates off, their tables emptied.
  {
    auto extras = extras_state(m);
    extras->finds.clear();
    extras->handed_to.clear();
    extras->carry_destinations.clear();
  }
  prune_finds(m);
  (void)db_lock(m)->exec("DELETE FROM carry; DELETE FROM encounters;");
  // The own profile and who is reachable.
  {
    auto live = live_lock(m);
    live->me = erased_profile();
    live->reachable.clear();
  }
  // The radio closes every link and stops scanning; the window refreshes.
  set_card_command(m.ble, "", 0, true);
  m.ui->changed();
  // The identity: its credential when the data folder is the default
  // one, and the key file in any case.
  const DataDir dir = m.platform.data_dir();
  if (dir.is_default && m.platform.credentials)
    if (auto entry = open_identity_entry(*m.platform.credentials)) (void)entry->remove();
  remove_quietly(fs::path(dir.path) / kIdentityFileName);
  // The secrets agreed with peers' keys go with it.
  m.own_identity.forget_agreements();
  // The log holds the deleted rows until it is folded into the database file.
  (void)db_lock(m)->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // Last, the restart: the next start finds no identity, no profile and an empty store.
  m.platform.restart();
}

}  // namespace sorvane
