#include "sorvane/app/tasks/setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "sorvane/app/keys/keys.h"
#include "sorvane/app/log_names.h"
#include "sorvane/app/badges/badges.h"
#include "sorvane/app/board/boardnet.h"
#include "sorvane/app/games/games_host.h"
#include "sorvane/app/extras/extras.h"
#include "sorvane/app/messenger/mesh_messaging.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/log.h"
#include "sorvane/core/random.h"
#include "sorvane/platform/file_trust.h"
#include "sorvane/platform/folder_lock.h"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

Error folder_error(const std::string& path, const std::string& reason) {
  return Error{"cannot create the data folder " + path + ": " + reason};
}

// What a start needs to write at least: the key, the database with its
// tables, its write-ahead log and index. A disk with less free is full for us.
constexpr std::size_t kProbeBytes = 256 * 1024;
constexpr const char* kProbeFile = ".start-probe";

// The files a start makes, in the order it makes them.
const char* const kMadeAtStart[] = {"sorvane.db-wal", "sorvane.db-shm", kDatabaseFile};


}  // namespace

Result<void> make_data_folder(const DataDir& dir, std::vector<fs::path>* made) {
  const fs::path path = dir.path.empty() ? fs::path(".") : fs::path(dir.path);
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    struct stat st {};
    if (dir.is_default && ::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      if (::chmod(path.c_str(), 0700) != 0)
        logger(kAppLog)->warn("the data folder {} is open to other users and could not be closed: {}", dir.path,
                              std::strerror(errno));
    }
    return {};
  }
  // The missing parents one by one, outermost first, so that a start that
  // fails can take away exactly the folders it made.
  std::vector<fs::path> missing;
  for (fs::path p = path.parent_path(); !p.empty() && fs::symlink_status(p, ec).type() == fs::file_type::not_found;
       p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) == 0) {
      if (made) made->push_back(*it);
    } else if (errno != EEXIST) {
      return folder_error(dir.path, std::strerror(errno));
    }
  }
  if (::mkdir(path.c_str(), 0700) == 0) {
    if (made) made->push_back(path);
  } else if (errno != EEXIST) {
    return folder_error(dir.path, std::strerror(errno));
  }
  if (!fs::is_directory(path, ec)) return folder_error(dir.path, "it is not a folder");
  // The mode passed to mkdir is narrowed by the umask; the folder must be usable by its owner.
  if (::chmod(path.c_str(), 0700) != 0) return folder_error(dir.path, std::strerror(errno));
  return {};
}

std::optional<std::string> untrusted_data(const fs::path& folder, uid_t user) {
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  struct stat st {};
  // A folder that cannot be looked at fails later with its own error.
  if (ec || ::stat(real.c_str(), &st) != 0) return std::nullopt;
  std::string what = "the data folder " + folder.string();
  if (real != fs::absolute(folder, ec).lexically_normal()) what += " (a link to " + real.string() + ")";
  if (auto reason = untrusted_reason(st, what, user, Keeps::Data)) return reason;
  for (const char* name : kMadeAtStart) {
    const fs::path file = folder / name;
    if (::stat(file.c_str(), &st) != 0) continue;
    if (auto reason = untrusted_reason(st, "the database " + file.string(), user, Keeps::Data)) return reason;
  }
  return std::nullopt;
}

int probe_data_folder(const fs::path& folder) {
  const fs::path probe = folder / kProbeFile;
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = 0;
  const std::string block(64 * 1024, '\0');
  for (std::size_t written = 0; written < kProbeBytes && error == 0;) {
    const ssize_t n = ::write(fd, block.data(), std::min(block.size(), kProbeBytes - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) error = n < 0 ? errno : ENOSPC;
    else written += static_cast<std::size_t>(n);
  }
  // Some file systems only find the space missing when the blocks are placed.
  if (error == 0 && ::fdatasync(fd) != 0 && (errno == ENOSPC || errno == EDQUOT)) error = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  return error;
}

std::optional<std::string> plain_start_reason(const std::string& folder, int error_number) {
  switch (error_number) {
    case EROFS:
    case EACCES:
    case EPERM:
      return "the data folder " + folder + " is read-only";
    case ENOSPC:
    case EDQUOT:
      return "no space left on the disk of the data folder " + folder;
    default:
      return std::nullopt;
  }
}

namespace {

// A new identity while chats are kept: the people in them will see a
// stranger, and nothing else tells the user. The window shows the notice
// once and then empties it; a start that makes no new identity leaves an
// unseen one in place.
void keep_new_identity_notice(Db& db, const std::optional<NewIdentity>& made) {
  if (!made) return;
  try {
    if (!holds_messages(db)) return;
  } catch (const StoreError& e) {
    logger(kAppLog)->warn("cannot tell whether the database holds chats: {}", e.what());
    return;
  }
  if (auto kept = put_pref(db, kPrefIdentityNotice, new_identity_notice(*made)); !kept)
    logger(kAppLog)->warn("the notice of the new identity was not stored: {}", kept.error());
}

Result<Assembled> assemble_in(SetupParts parts, const fs::path& folder, std::shared_ptr<const FolderLock> lock) {

  std::optional<NewIdentity> made_identity;
  auto keys = load_identity(folder, parts.dir.is_default, *parts.credentials, system_clock(), &made_identity);
  if (!keys) return Error{keys.error()};

  auto opened = open_store(folder);
  if (!opened) return Error{opened.error()};
  Db db = std::move(opened).value();
  keep_new_identity_notice(db, made_identity);

  auto radio = parts.start_radio(keys.value().id());
  if (!radio) return Error{radio.error()};
  std::unique_ptr<Ui> ui = parts.make_ui();

  // The default is drawn at every start, used or not.
  std::uint8_t colour_byte = 0;
  os_random_fill(std::span(&colour_byte, 1));
  CardFields me = default_profile(colour_byte);
  std::vector<std::uint64_t> known;
  try {
    if (auto stored = get_pref(db, kPrefMe))
      if (auto read = read_card_fields(*stored)) me = std::move(*read);
    known = stored_person_ids(db);
  } catch (const StoreError& e) {
    return Error{"cannot read the database " + (folder / kDatabaseFile).string() + ": " + e.what()};
  }
  known_peers_command(radio.value().handle, std::move(known), true);

  if (!parts.features.messaging) parts.features.messaging = std::make_shared<MeshMessaging>();
  if (!parts.features.board) parts.features.board = std::make_shared<BoardNet>();
  // The holder's own defaults stand for the games unless a test chose others.
  if (GamesFeature* games = parts.features.games.get(); !games || typeid(*games) == typeid(GamesFeature))
    parts.features.games = std::make_shared<GamesHost>();
  if (!parts.features.badges) parts.features.badges = std::make_shared<Badges>(pinned_roots());
  if (!parts.features.extras) parts.features.extras = std::make_shared<Extras>();
  Messenger::Parts state{.own_identity = std::move(keys).value(),
                         .dir = folder,
                         .ble = radio.value().handle,
                         .ui = std::move(ui),
                         .db = std::move(db),
                         .me = std::move(me),
                         .time = std::move(parts.time),
                         .platform = {std::move(parts.data_dir), std::move(parts.credentials),
                                      std::move(parts.restart), std::move(parts.blocking),
                                      std::move(parts.launcher), std::move(parts.page_path), std::move(lock)},
                         .features = std::move(parts.features)};
  auto m = std::make_shared<Messenger>(std::move(state));
  own_card(*m);
  return Assembled{std::move(m), std::move(radio.value().events)};
}

// What a start made before it failed, taken away again in reverse: the lock
// file (removed while still held) and the folders, each only when empty.
// Nothing that was there before the start is touched.
struct StartMade {
  std::vector<fs::path> folders;
  std::shared_ptr<FolderLock> lock;
  bool lock_file = false;

  Error undo(std::string reason) {
    if (lock && lock_file) lock->remove_file();
    lock.reset();
    std::error_code ec;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) fs::remove(*it, ec);
    return Error{std::move(reason)};
  }
};

// One program per data folder: the lock is taken before anything in the
// folder is read, so a second start changes nothing (no key, database or link).
Result<void> lock_folder(const fs::path& folder, StartMade& made) {
  LockAttempt attempt = lock_data_folder(folder);
  if (attempt.held_elsewhere) return Error{already_running_reason(folder.string())};
  if (!attempt.lock) {
    if (auto reason = plain_start_reason(folder.string(), attempt.error)) return Error{*reason};
    return Error{"cannot lock the data folder " + folder.string() + ": " + std::strerror(attempt.error)};
  }
  made.lock = std::move(attempt.lock);
  made.lock_file = attempt.made_file;
  return {};
}

}  // namespace

Result<Assembled> assemble_messenger(SetupParts parts) {
  const fs::path folder = parts.dir.path.empty() ? fs::path(".") : fs::path(parts.dir.path);
  StartMade start;
  if (auto made = make_data_folder(parts.dir, &start.folders); !made) return start.undo(made.error());
  // Judged before anything is read or made there: a folder or database that
  // someone else owns or may change could hold what they planted.
  if (auto reason = untrusted_data(folder, ::geteuid())) return start.undo(*reason);
  if (auto locked = lock_folder(folder, start); !locked) return start.undo(locked.error());
  // Checked before anything is made, so a folder that cannot take the start
  // is left as it was and the user reads why.
  if (auto reason = plain_start_reason(folder.string(), probe_data_folder(folder))) return start.undo(*reason);

  std::error_code ec;
  std::vector<std::string> made_here;
  for (const char* name : kMadeAtStart)
    if (!fs::exists(fs::symlink_status(folder / name, ec))) made_here.emplace_back(name);
  const bool key_existed = fs::exists(fs::symlink_status(folder / kIdentityFileName, ec));

  auto assembled = assemble_in(std::move(parts), folder, start.lock);
  if (assembled) return assembled;
  // Nothing half made stays: a start that failed leaves no empty database or
  // unused key of its own behind (what was there before stays as it was).
  for (const auto& name : made_here) fs::remove(folder / name, ec);
  if (!key_existed) fs::remove(folder / kIdentityFileName, ec);
  std::string reason = assembled.error();
  if (auto plain = plain_start_reason(folder.string(), probe_data_folder(folder))) reason = *plain;
  return start.undo(std::move(reason));
}

}  // namespace sorvane
