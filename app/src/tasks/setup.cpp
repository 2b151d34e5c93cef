#include "sorvane/app/tasks/setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <typeinfo>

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

namespace sorvane {

namespace fs = std::filesystem;

namespace {

Error folder_error(const std::string& path, const std::string& reason) {
  return Error{"cannot create the data folder " + path + ": " + reason};
}


}  // namespace

Result<void> make_data_folder(const DataDir& dir) {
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
  if (path.has_parent_path() && !path.parent_path().empty()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return folder_error(dir.path, ec.message());
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return folder_error(dir.path, std::strerror(errno));
  if (!fs::is_directory(path, ec)) return folder_error(dir.path, "it is not a folder");
  // The mode passed to mkdir is narrowed by the umask; the folder must be usable by its owner.
  if (::chmod(path.c_str(), 0700) != 0) return folder_error(dir.path, std::strerror(errno));
  return {};
}

Result<Assembled> assemble_messenger(SetupParts parts) {
  if (auto made = make_data_folder(parts.dir); !made) return Error{made.error()};
  const fs::path folder = parts.dir.path.empty() ? fs::path(".") : fs::path(parts.dir.path);

  auto keys = load_identity(folder, parts.dir.is_default, *parts.credentials);
  if (!keys) return Error{keys.error()};

  auto opened = open_store(folder);
  if (!opened) return Error{opened.error()};
  Db db = std::move(opened).value();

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
    // Group display rows ("g:...") are not peers.
    for (const Peer& row : all_peers(db))
      if (auto id = parse_peer_id(row.id)) known.push_back(*id);
  } catch (const StoreError& e) {
    return Error{"cannot read the database " + (folder / kDatabaseFile).string() + ": " + e.what()};
  }
  known_peers_command(radio.value().handle, std::move(known));

  if (!parts.features.messaging) parts.features.messaging = std::make_shared<MeshMessaging>();
  if (!parts.features.board) parts.features.board = std::make_shared<BoardNet>();
  // The holder's own defaults stand for the games unless a test chose others.
  if (!parts.features.games || typeid(*parts.features.games) == typeid(GamesFeature))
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
                                      std::move(parts.launcher), std::move(parts.page_path)},
                         .features = std::move(parts.features)};
  auto m = std::make_shared<Messenger>(std::move(state));
  own_card(*m);
  return Assembled{std::move(m), std::move(radio.value().events)};
}

}  // namespace sorvane
