#pragma once
// Messenger, the application state: the one record that holds everything the
// back end knows while it runs. The set-up builds it once and shares it (one
// shared pointer each for the shell, the background tasks and whoever else
// runs on it); erasing empties it and restarts the program, nothing replaces it.
//
// Fields without a lock never change after the set-up (or are safe for
// concurrent use by construction: the radio's command channel, the Ui). Each
// other group of fields is behind a lock of its own; guarded.h writes down the
// order in which they may be nested. Take a lock through the accessors below,
// for one step, and release it before awaiting anything.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "sorvane/app/messenger/features.h"
#include "sorvane/app/messenger/guarded.h"
#include "sorvane/app/messenger/live_state.h"
#include "sorvane/app/messenger/ui.h"
#include "sorvane/app/store/store_db.h"
#include "sorvane/ble/radio.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/keyed_lock.h"
#include "sorvane/core/log_throttle.h"
#include "sorvane/core/timebase.h"
#include "sorvane/platform/credential_store.h"
#include "sorvane/platform/data_folder.h"
#include "sorvane/platform/folder_lock.h"
#include "sorvane/platform/launcher.h"
#include "sorvane/platform/page_paths.h"

namespace sorvane {

// What the application state needs of the platform after the set-up.
struct MessengerPlatform {
  // The data folder, resolved again as at start-up (erasing uses it).
  std::function<DataDir()> data_dir;
  // Where the identity secret lives when the data folder is the default one.
  std::shared_ptr<CredentialStore> credentials;
  // Ends this instance and starts the program again (after an erase).
  std::function<void()> restart;
  // The pool for blocking work (reading and re-encoding picked files); none:
  // such work runs on the calling task's thread.
  boost::asio::any_io_executor blocking;
  // Opens a file with the desktop's default application; none: nothing opens.
  std::shared_ptr<Launcher> launcher;
  // Whether the window handed the page this path for this use in this run:
  // the page may pass on only paths the user chose. None refuses every path.
  std::function<bool(PathUse, const std::string&)> page_path;
  // The data folder's lock, held as long as the state that writes there
  // lives; none where a test builds the state without the set-up.
  std::shared_ptr<const FolderLock> folder_lock;
};

struct Messenger : std::enable_shared_from_this<Messenger> {
  struct Parts {
    OwnKeys own_identity;
    std::filesystem::path dir;
    BleHandle ble;
    std::unique_ptr<Ui> ui;
    Db db;
    CardFields me;
    std::shared_ptr<Timebase> time = system_timebase();
    MessengerPlatform platform;
    Features features;
  };
  explicit Messenger(Parts parts);
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  // ---- fixed after the set-up
  const OwnKeys own_identity;
  const std::filesystem::path dir;
  // The sending end of the radio's command channel.
  const BleHandle ble;
  const std::unique_ptr<Ui> ui;
  // Wall clock (Unix ms) and monotonic clock of every part of the state;
  // manual in tests. Media time is the wall clock plus the media offset.
  const std::shared_ptr<Timebase> time;
  const MessengerPlatform platform;
  const Features features;

  // Added to the wall clock to give media time (ms); 0 from the start. Kept
  // outside the media lock so media time can be read while holding it.
  std::atomic<std::int64_t> media_clock_offset{0};

  // One key per group id: a change of a group (a command, a received card or
  // leave) holds it from reading the group to saving it, so two changes
  // never both start from the same version. Never held while waiting for
  // another group's key; the store lock is still taken per step inside.
  KeyedAsyncLock group_changes;

  // Warnings that peers' traffic sets off, limited per kind (warn_limited).
  // A leaf lock: held only to decide, never while logging or taking another.
  std::mutex warnings_mutex;
  LogThrottle warnings;

  // ---- behind their locks (guarded.h)
  Guarded<MediaState> media{LockRank::Feature};
  Guarded<GamesState> games{LockRank::Feature};
  Guarded<BoardState> board{LockRank::Feature};
  Guarded<BadgeState> badges{LockRank::Feature};
  Guarded<ExtrasState> extras{LockRank::Feature};
  Guarded<Db> db;       // the store lock and the one connection
  Guarded<LiveState> live;
};

// The store lock with the connection.
inline Guarded<Db>::Lock db_lock(Messenger& m) { return m.db.lock(); }
// The live lock with the live state.
inline Guarded<LiveState>::Lock live_lock(Messenger& m) { return m.live.lock(); }
// The media lock (the transfer state is loaded by media_state, feature_media.h).
inline Guarded<MediaState>::Lock lock_media(Messenger& m) { return m.media.lock(); }
// The games lock, the game files read first when not loaded yet in this run.
Guarded<GamesState>::Lock lock_games(Messenger& m);
// The board lock, board.json read first when the board is not loaded yet.
Guarded<BoardState>::Lock lock_board(Messenger& m);
// The badges lock, the badge state loaded first when it is not yet.
Guarded<BadgeState>::Lock badges_state(Messenger& m);
// The extras lock; its first use in a run creates the tables carry and
// encounters and the index encounters_peer (under the store lock, failures ignored).
Guarded<ExtrasState>::Lock extras_state(Messenger& m);

// The own peer id, 16 lower-case hexadecimal digits.
std::string own_id_text(const Messenger& m);
// A warning on the logger `target` that a peer can set off again and again,
// written only as often as the warnings limit allows for its `kind` (a fixed
// name of ours), with the count of those held back meanwhile.
void warn_limited(Messenger& m, const char* target, std::string_view kind, std::string text);
// Wall-clock Unix milliseconds (0 before 1970).
std::int64_t now_ms(const Messenger& m);
// Media time: the wall clock plus the media clock offset, never below 0. Takes
// no lock: the transfer driver reads it while holding the media lock.
std::uint64_t media_now(Messenger& m);

// A switch preference: off only when its value is exactly "0" (takes the store lock).
bool pref_on(Messenger& m, std::string_view key);
// The same for a caller that holds the store lock.
bool pref_on_locked(Db& db, std::string_view key);

// The window "main" gained or lost the focus.
void on_window_focus(Messenger& m, bool focused);

// Drops find entries that have ended, then turns the radio's live signal
// updates on or off when whether any entry is live differs from what it was
// last told (off at start).
void prune_finds(Messenger& m);

// What the background tasks would have saved had they run on: the transfer
// state when it has unsaved changes; then the write-ahead log is folded into
// the database. For the end of the program, after the tasks have stopped.
void save_before_exit(Messenger& m);

}  // namespace sorvane
