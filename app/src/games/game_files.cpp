/*
 * Reads and writes the four game files of a directory. Each file is opened without following a
 * final symlink, capped at a per-kind size limit, parsed as an array of leading objects and
 * deduplicated by game id. load_game_stores compares each present file with what saving the loaded
 * data would write, and flags any mismatch for a backup. save_game_file makes that backup once,
 * before the next write. game_saver binds a directory, a file and the shared backup flags into a
 * writer.
 */
#include "sorvane/app/games/game_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "sorvane/core/json_read.h"
#include "sorvane/core/json_store.h"
#include "sorvane/core/log.h"

namespace sorvane {

namespace fs = std::filesystem;

namespace {

// The GameFile enumerators index kGameFiles and every four-slot array here in the same order.
std::size_t index_of(GameFile file) { return static_cast<std::size_t>(file); }

fs::path file_path(const fs::path& dir, GameFile file) { return dir / kGameFiles[index_of(file)]; }

// The first `count` entries of a JSON array, when every one of them is an
// object; none for anything else.
std::optional<std::vector<OrderedJson>> leading_objects(std::optional<std::string_view> text, std::size_t count) {
  if (!text || text->size() > kGameFileLimit) return std::nullopt;
  auto value = parse_json_value(*text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<OrderedJson> out;
  for (auto& entry : *value) {
    // Entries past count are not checked. With count 2, [{},{},5] gives two objects, while [{},5]
    // gives none.
    if (out.size() == count) break;
    if (!entry.is_object()) return std::nullopt;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

std::size_t game_file_limit(GameFile file) { return file == GameFile::solo ? kSoloGameFileLimit : kGameFileLimit; }

GameFileText read_game_file(const fs::path& path, std::size_t limit) {
  GameFileText out;
  // O_NOFOLLOW makes the open fail when the final path component is a symlink.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return out;
  }
  // present is set before reading, so a file that then fails to read or is too large stays present
  // with no text.
  out.present = true;
  // Read one byte past the limit, never more: that byte tells a file over the
  // limit, whatever size the file claimed or grew to meanwhile.
  std::string text(limit + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // An oversized file keeps present set with no text, which load_game_stores flags for a backup.
  if (have > limit) return out;
  text.resize(have);
  out.text = std::move(text);
  return out;
}

std::vector<ChessGame> load_chess_games(std::string_view own_id, std::optional<std::string_view> text) {
  std::vector<ChessGame> games;
  auto entries = leading_objects(text, kChessLoadedEntries);
  if (!entries) return games;
  std::set<std::string> ids;
  for (const OrderedJson& entry : *entries) {
    auto game = read_chess_game(entry, own_id);
    // Entries that fail to parse are skipped, and for a repeated id the first one wins.
    if (!game || !ids.insert(game->id).second) continue;
    games.push_back(std::move(*game));
  }
  return games;
}

std::vector<ImposterGame> load_imposter_games(std::string_view own_id, std::optional<std::string_view> text) {
  std::vector<ImposterGame> games;
  auto entries = leading_objects(text, kImposterLoadedEntries);
  if (!entries) return games;
  std::set<std::string> ids;
  for (const OrderedJson& entry : *entries) {
    auto game = parse_imposter_game(entry, own_id);
    if (!game || !ids.insert(game->id).second) continue;
    games.push_back(std::move(*game));
  }
  return keep_imposter_games(std::move(games), kImposterOpenGamesMax);
}

GameStores load_game_stores(const std::string& own_id, const std::array<GameFileText, 4>& files) {
  auto text_of = [&](GameFile f) -> std::optional<std::string_view> {
    const auto& t = files[index_of(f)].text;
    if (!t) return std::nullopt;
    return std::string_view(*t);
  };
  GameStores stores;
  stores.chess = ChessStore{own_id, load_chess_games(own_id, text_of(GameFile::chess)), std::nullopt};
  stores.table = load_table_games(own_id, text_of(GameFile::table));
  // The text produced by the load is kept as the baseline for deciding whether a later save
  // changes anything.
  stores.table_text = stores.table.text;
  stores.imposter.own_id = own_id;
  stores.imposter.games = load_imposter_games(own_id, text_of(GameFile::imposter));
  stores.solo = load_solo_matches(text_of(GameFile::solo));
  stores.solo_text = solo_matches_json(stores.solo);

  // What the next save of each file would write, were nothing to change: a
  // file that reads back to anything else lost something on the way in.
  const std::array<std::string, 4> written = {chess_games_text(stores.chess.games), stores.table.text,
                                              imposter_list_json(stores.imposter.games), stores.solo_text};
  for (std::size_t i = 0; i < files.size(); ++i)
    (*stores.backups_due)[i] = files[i].present && files[i].text != written[i];
  return stores;
}

bool write_game_file(const fs::path& path, std::string_view bytes) { return save_json_file(path, bytes, kGamesLog); }

bool save_game_file(const fs::path& dir, GameFile file, GameBackupsDue& due, std::string_view bytes) {
  const fs::path path = file_path(dir, file);
  // This is a reference into the shared flags, so clearing it is seen by every saver that shares
  // them.
  bool& backup = due[index_of(file)];
  if (backup) {
    fs::path kept = path;
    kept += kGameBackupSuffix;
    std::error_code ec;
    // overwrite_existing replaces any earlier backup.
    fs::copy_file(path, kept, fs::copy_options::overwrite_existing, ec);
    // A copy takes its source's mode, and a file of an earlier version may stand wider.
    if (!ec) fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    // Gone meanwhile: nothing left to keep.
    if (ec && fs::exists(fs::symlink_status(path))) {
      logger(kGamesLog)->warn("could not save {}", path.string());
      return false;
    }
    // Each flag produces at most one backup.
    backup = false;
  }
  return write_game_file(path, bytes);
}

GameSaver game_saver(fs::path dir, GameFile file, std::shared_ptr<GameBackupsDue> due) {
  // Capturing the shared_ptr keeps the flags alive as long as the writer.
  return [dir = std::move(dir), file, due = std::move(due)](std::string_view bytes) {
    return save_game_file(dir, file, *due, bytes);
  };
}

GameStores read_game_stores(const fs::path& dir, const std::string& own_id) {
  std::array<GameFileText, 4> files;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // This cast relies on the enumerators running from 0 to 3.
    const auto file = static_cast<GameFile>(i);
    files[i] = read_game_file(file_path(dir, file), game_file_limit(file));
  }
  GameStores stores = load_game_stores(own_id, files);
  // Only the imposter store receives a writer here.
  stores.imposter.writer = game_saver(dir, GameFile::imposter, stores.backups_due);
  return stores;
}

}  // namespace sorvane
