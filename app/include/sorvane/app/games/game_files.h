#pragma once
// The four game files of the data folder: reading them into the games
// stores on first use, and writing them whole.
//
// Reading never fails: a missing, oversized, unreadable or malformed file, and
// every record that breaks a rule, is left out silently. A file from which
// something was left out keeps its old content as "<name>.bak" right before
// the save that first replaces it, so a damaged or too large file is never
// simply lost to the next save.
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/app/messenger/feature_games.h"

namespace sorvane {

// Indices of the files in kGameFiles.
enum class GameFile : std::size_t { chess = 0, table = 1, imposter = 2, solo = 3 };

inline constexpr std::size_t kGameFileLimit = 1024 * 1024;   // games, table games, imposter
inline constexpr std::size_t kSoloGameFileLimit = 8 * 1024;  // solo matches
inline constexpr std::size_t kChessLoadedEntries = 128;
inline constexpr std::size_t kImposterLoadedEntries = 96;
inline constexpr const char* kGamesLog = "sorvane_desktop::games";

// What reading one file gave: its text (none when missing, over its limit or
// unreadable) and whether a regular file was there at all.
struct GameFileText {
  std::optional<std::string> text;
  bool present = false;
};

// The read limit of a file.
std::size_t game_file_limit(GameFile file);

// Reads at most limit + 1 bytes; more than the limit gives no text.
GameFileText read_game_file(const std::filesystem::path& path, std::size_t limit);

// The chess records of "games.json": the first 128 entries, all of them
// objects (else none), each a valid record of the own player; a repeated id
// keeps the first.
std::vector<ChessGame> load_chess_games(std::string_view own_id, std::optional<std::string_view> text);

// The imposter records of "imposter.json": the first 96 entries, all of them
// objects (else none), valid records, a repeated id keeping the first; then
// at most 32 unarchived games.
std::vector<ImposterGame> load_imposter_games(std::string_view own_id, std::optional<std::string_view> text);

// The stores from the four files' texts, in kGameFiles order; no saver is
// set. A present file whose records do not write back to exactly its text
// is marked as due for a backup.
GameStores load_game_stores(const std::string& own_id, const std::array<GameFileText, 4>& files);

// Replaces the file whole through its temporary file ("json.tmp"); false
// after the warning "could not save <path>", the file unchanged.
bool write_game_file(const std::filesystem::path& path, std::string_view bytes);

// write_game_file, keeping the old content as "<name>.bak" first when the
// file is due for a backup; a backup that cannot be made fails the save.
// Called under the games lock.
bool save_game_file(const std::filesystem::path& dir, GameFile file, GameBackupsDue& due, std::string_view bytes);

// A saver of one file bound to the stores' backup marks.
GameSaver game_saver(std::filesystem::path dir, GameFile file, std::shared_ptr<GameBackupsDue> due);

// The stores as the files in the folder give them, the imposter store's
// saver set. Writes nothing.
GameStores read_game_stores(const std::filesystem::path& dir, const std::string& own_id);

}  // namespace sorvane
