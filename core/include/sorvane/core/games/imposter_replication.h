#pragma once
// Imposter games between the members of a group, on the same scheme as the
// table games: the host (the inviter) alone changes a game, raising its
// revision by one per processed command; it sends every member a "state"
// with the game as that member may see it (never the secret word to the
// imposter, never who the imposter is or the ballots) until the member
// acknowledges it with "seen"; a member keeps at most one command pending
// and resends it until a state shows it processed.
//
// Messages are "imposter" mesh messages carrying the game's group; bodies are
// compact JSON envelopes {"v": version, "g", "a", "r", "s", "x"}, a state
// adding "to", "last" and "view".
//
// The store holds its own output list: every call appends to it, and the
// games host takes it (receive_imposter_message hands it back) and delivers
// it after releasing the games lock. A commit writes the whole store through
// the store's writer when it has one. Callers hold the games lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/games/game_output.h"
#include "sorvane/core/games/imposter.h"
#include "sorvane/core/games/table_store.h"
#include "sorvane/core/random.h"

namespace sorvane {

inline constexpr std::size_t kImposterOpenGamesMax = 32;
inline constexpr std::size_t kImposterArchivedGamesMax = 64;
inline constexpr std::size_t kImposterFileBytesMax = 1024 * 1024;
inline constexpr std::size_t kImposterBodyBytesMax = 4096;
inline constexpr std::size_t kImposterValueUnitsMax = 48;  // UTF-16 units of a received command's value
inline constexpr std::string_view kImposterSaveError = "Could not save game. Free storage and try again.";

// A uniform draw below the bound it is given, replacing the byte draw.
using ImposterRandom = std::function<std::uint64_t(std::uint64_t bound)>;

// The imposter part of the games store.
struct ImposterStore {
  std::string own_id;
  std::vector<ImposterGame> games;   // open games, then archived ones, each by last commit
  GameOutputList output;             // produced since the host last took it
  std::optional<std::string> error;  // the last refused commit; none once a commit succeeds
  GameSaver writer;                  // "imposter.json"; without one a commit stays in memory
  // A commit made with ImposterSave::later is not written yet.
  bool unsaved = false;
  ImposterRandom random;             // optional; without it draws read `bytes`
  RandomFill bytes = os_random_fill;
};

// Stores the record in place of the one with its id (at the end of its part
// of the list), keeps the last 64 archived games, writes the text and appends
// the lines of the stages reached. Refused (false; list unchanged, error
// kImposterSaveError) for a 33rd open game, a text over 1 MiB or a failed write.
// ImposterSave::later skips the write and marks the store unsaved, for a
// change nobody has been told of and that is safe to lose: a member's "seen"
// (lost, it only has the host send that state again). The next commit's write
// or save_unsaved_imposter_games carries it to the file.
enum class ImposterSave { now, later };
bool commit_imposter_game(ImposterStore& store, const GameContext& context, ImposterGame game,
                          ImposterSave save = ImposterSave::now);
// Writes the store when a commit left it unsaved. False only when that write
// failed (the store stays unsaved, to be tried again).
bool save_unsaved_imposter_games(ImposterStore& store);

// The compact JSON array of imposter_game_json of every game, in order.
std::string imposter_list_json(const std::vector<ImposterGame>& games);

// The last `open_limit` open games (all without a limit), then the last 64
// archived ones, each part in its order.
std::vector<ImposterGame> keep_imposter_games(std::vector<ImposterGame> games,
                                              std::optional<std::size_t> open_limit);

// The periodic pass: the host closes an unfinished game whose member fails
// the check (unless it stands at revision 4096) and sends its state to every
// member behind; a member resends its pending command.
void sync_imposter_games(ImposterStore& store, const GameContext& context);

// The state as `member` may see it: the shared keys (and, from version 2,
// `version`, `mode`, `counts`) with the member's own role and word.
OrderedJson imposter_state_view(const ImposterGame& game, std::string_view member);

// Appends the "state" message for one member; nothing for the own id or a
// member failing the check.
void send_imposter_state(ImposterStore& store, const MemberCheck& check, const ImposterGame& game,
                         std::string_view member);

// One "imposter" message from the verified sender naming `group`. Answers the
// store's whole output list, which it leaves empty.
GameOutputList receive_imposter_message(ImposterStore& store, const GameContext& context, std::string_view sender,
                                        std::string_view group, std::string_view body);

// The user's own command: checked against the game and the word's rules,
// then processed at once on the host or stored as pending on a member, and
// the sync run. Refused (false, nothing stored) when the game is unknown or
// finished, the own id or the host fails the check, `sent` is 256, a command
// is pending, the word or its value is not allowed, a member sends a host-only
// word, the rules refuse the host's command or the commit fails. The output
// stays in the store for the host to take.
bool imposter_local_command(ImposterStore& store, const GameContext& context, std::string_view game_id,
                            std::string_view word, std::string_view value);

// The game closed: phase "canceled"; `role`, `word`, `secret`, `spy`,
// `pending` and `ballots` emptied; everything else kept.
ImposterGame close_imposter_game(const ImposterGame& game);

// Whether an unfinished game of the group is held.
bool find_open_imposter_game(const std::vector<ImposterGame>& games, std::string_view group);
// The first game with the id, or none.
std::optional<ImposterGame> find_imposter_game(const std::vector<ImposterGame>& games, std::string_view id);
// Every field equal; `clues`, `ballots`, `processed`, `acknowledgements` and
// `counts` in any order, the lists in order.
bool imposter_games_equal(const ImposterGame& a, const ImposterGame& b);
// The 32 lower-case hexadecimal characters of a game id.
std::string hex_id(const std::array<std::uint8_t, 16>& bytes);

void push_imposter_message(ImposterStore& store, std::string_view peer, std::string_view group, std::string body);
// Key "game:imposter:{id}:{stage}", in the group's chat, text "Imposter · {text}".
void push_imposter_line(GameOutputList& lines, const ImposterGame& game, std::string_view stage,
                        std::string_view text);
void push_imposter_notification(ImposterStore& store, std::string_view peer, std::string text);

}  // namespace sorvane
