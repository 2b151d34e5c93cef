/*
 * Builds the Messenger state and hands out locked access to each feature's state, loading that
 * state the first time it is locked and keeping it for later locks. The store and live guards
 * carry the lock ranks Store and Live, and extras_state takes the store lock while the extras lock
 * is already held. Helpers here read the clocks, rate-limit warnings, read preferences, expire
 * finds, open the transfer store and flush state before exit.
 */
#include "sorvane/app/messenger/messenger.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "sorvane/app/log_names.h"
#include "sorvane/core/json_store.h"
#include "sorvane/core/log.h"
#include "sorvane/core/log_names.h"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

LiveState initial_live(CardFields me) {
  LiveState live;
  live.me = std::move(me);
  return live;
}

// A state built without the set-up still answers every messaging call.
Features with_defaults(Features f) {
  if (!f.messaging) f.messaging = std::make_shared<Messaging>();
  if (!f.board) f.board = std::make_shared<BoardFeature>();
  if (!f.badges) f.badges = std::make_shared<BadgesFeature>();
  if (!f.extras) f.extras = std::make_shared<ExtrasFeature>();
  return f;
}

}  // namespace

Messenger::Messenger(Parts parts)
    : own_identity(std::move(parts.own_identity)),
      dir(std::move(parts.dir)),
      ble(std::move(parts.ble)),
      ui(std::move(parts.ui)),
      time(std::move(parts.time)),
      platform(std::move(parts.platform)),
      features(with_defaults(std::move(parts.features))),
      db(LockRank::Store, std::move(parts.db)),
      live(LockRank::Live, initial_live(std::move(parts.me))) {}

Guarded<GamesState>::Lock lock_games(Messenger& m) {
  auto games = m.games.lock();
  // Loading runs only while stores is unset; if load leaves them unset, empty stores keyed by our
  // own id are made, so loading is tried once.
  if (!games->stores) {
    m.features.games->load(m, *games);
    if (!games->stores) games->stores = empty_game_stores(own_id_text(m));
  }
  return games;
}

Guarded<BoardState>::Lock lock_board(Messenger& m) {
  auto board = m.board.lock();
  // The file is read only while no board is set; once set, later locks use the board as is and
  // never read the file again.
  if (!board->board) {
    // A missing or unreadable file is an empty board, which then stays.
    std::ifstream in(m.dir / kBoardFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    board->board = in.bad() ? Board{} : read_board(text);
  }
  return board;
}

Guarded<BadgeState>::Lock badges_state(Messenger& m) {
  auto badges = m.badges.lock();
  // loaded is set whatever load did, so a failed load is not retried.
  if (!badges->loaded) {
    m.features.badges->load(m, *badges);
    badges->loaded = true;
  }
  return badges;
}

Guarded<ExtrasState>::Lock extras_state(Messenger& m) {
  auto extras = m.extras.lock();
  if (!extras->tables_ready) {
    // The store lock is taken while the extras lock is held; the exec result is not checked, and
    // tables_ready is set either way.
    auto db = db_lock(m);
    (void)db->exec(
        "CREATE TABLE IF NOT EXISTS carry (id TEXT PRIMARY KEY, dst TEXT NOT NULL, origin TEXT NOT NULL, packet BLOB "
        "NOT NULL, expires INTEGER NOT NULL);\n"
        "                 CREATE TABLE IF NOT EXISTS encounters (peer TEXT NOT NULL, start INTEGER NOT NULL, end "
        "INTEGER NOT NULL);\n"
        "                 CREATE INDEX IF NOT EXISTS encounters_peer ON encounters(peer, end);");
    extras->tables_ready = true;
  }
  return extras;
}

std::string own_id_text(const Messenger& m) { return peer_id_text(m.own_identity.id()); }

void warn_limited(Messenger& m, const char* target, std::string_view kind, std::string text) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(m.time->now().time_since_epoch()).count();
  LogThrottle::Verdict verdict;
  {
    // The mutex covers only the throttle's decision; the log write happens after it is let go.
    std::lock_guard lock(m.warnings_mutex);
    verdict = m.warnings.admit(kind, now);
  }
  if (verdict.write) logger(target)->warn("{}", with_held_back(std::move(text), verdict.held_back));
}

// A wall clock before the epoch reads as 0, so the result is never negative.
std::int64_t now_ms(const Messenger& m) { return std::max<std::int64_t>(0, m.time->wall_ms()); }

std::uint64_t media_now(Messenger& m) {
  const std::int64_t offset = m.media_clock_offset.load(std::memory_order_relaxed);
  // The offset may be negative: now 1000 and offset -5000 give 0 rather than a wrapped unsigned
  // value.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, now_ms(m) + offset));
}

bool pref_on(Messenger& m, std::string_view key) {
  auto db = db_lock(m);
  return pref_on_locked(*db, key);
}

bool pref_on_locked(Db& db, std::string_view key) { return pref_switch_on(get_pref(db, key)); }

void on_window_focus(Messenger& m, bool focused) { live_lock(m)->focused = focused; }

void prune_finds(Messenger& m) {
  auto extras = extras_state(m);
  const std::int64_t now = now_ms(m);
  // Finds with until 0 are kept but never count as live; a find whose until equals now is removed.
  std::erase_if(extras->finds, [now](const auto& e) { return e.second.until > 0 && e.second.until <= now; });
  const bool live = std::any_of(extras->finds.begin(), extras->finds.end(),
                                [now](const auto& e) { return e.second.until > now; });
  // The radio is told only when the live flag flips.
  if (live == extras->live_on) return;
  extras->live_on = live;
  // Told under the lock (the send only queues): two changes at once reach the
  // radio in the order they were made, so its last word is the state's.
  live_rssi_command(m.ble, live);
}

TransferStore* media_state(MediaState& state, const fs::path& data_dir) {
  // Transfers load once per state; when the folder fails they stay unset, so the next call tries
  // again.
  if (state.transfers) return &*state.transfers;
  const fs::path folder = data_dir / kMediaFolder;
  std::error_code ec;
  if (!make_private_folder(folder, ec)) {
    logger(kMediaLog)->warn("media folder unavailable: {}", ec.message());
    return nullptr;
  }
  state.transfers = load_transfers(folder);
  return &*state.transfers;
}

void save_before_exit(Messenger& m) {
  {
    auto media = lock_media(m);
    // Transfers are saved only when dirty, and the media lock is let go before the store lock is
    // taken.
    if (media->transfers && media->transfers->dirty)
      if (auto ec = save_transfers(*media->transfers))
        logger(kMediaLog)->warn("could not save the transfer state: {}", ec.message());
  }
  auto db = db_lock(m);
  // SQLite's TRUNCATE checkpoint copies the write-ahead log into the database file and empties the
  // log; a nonzero result is only logged.
  if (db->exec("PRAGMA wal_checkpoint(TRUNCATE)") != 0)
    logger(kAppLog)->warn("could not fold the write-ahead log into the database: {}", db->last_message());
}

}  // namespace sorvane
