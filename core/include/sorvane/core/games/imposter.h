#pragma once
// Imposter, a party game for three to eight members of one chat group: one
// player, the imposter, does not know the secret word the others hold; the
// players give one-word clues (typed in turn, or spoken aloud in the room),
// talk, vote for the player they suspect, and a caught imposter gets one
// guess at the word.
//
// The inviting installation is the host: it alone holds the secret word, the
// imposter's identity and the ballots, and applies every command. Every
// installation keeps its own copy of each game as an ImposterGame; a member's
// copy holds only that member's own role and word. This header holds the
// record with its JSON form, reader and validation, the four word packs, the
// ballot tally, the view the interface draws, the clue turn, the text rules
// for clues and guesses, and the command envelope.
//
// Pure functions over values: no lock, no I/O, no clock, no randomness.
// Readers take any JSON value and never throw.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/games/game_json_text.h"
#include "sorvane/core/games/table_game.h"

namespace sorvane {

inline constexpr std::int32_t kImposterRevisionMax = 4096;
inline constexpr std::int32_t kImposterSequenceMax = 256;
inline constexpr std::size_t kImposterWordUnitsMax = 48;  // UTF-16 units of a word
inline constexpr std::size_t kImposterClueBytesMax = 32;
inline constexpr std::size_t kImposterGuessBytesMax = 48;
inline constexpr std::size_t kImposterPendingBytesMax = 512;

// Maps from a player id to a text (clues, ballots), in the order of adding.
using TextMap = IdMap<std::string>;

struct ImposterGame {
  std::string id;        // 32 lower-case hex characters
  std::string group;     // 16 lower-case hex characters, never empty
  std::string host;      // the inviter, always a member
  IdList members;        // 3 to 8; from the start of the round on, the clue order
  IdList accepted;       // members who joined, in the order of joining
  std::string phase;     // lobby, clues, discussion, vote, guess, done, canceled
  std::int32_t revision = 1;  // 1..4096
  std::string category;  // the word pack's name
  TextMap clues;         // player to clue, in the order given
  IdList voters;         // in the order of voting
  std::string role;      // this installation's own role: "", "crew" or "imposter"
  std::string word;      // this installation's own word: empty for the imposter
  std::string suspect;   // the member the vote singled out
  std::string winner;    // "imposter" or "crew" once done
  std::string revealed_word;  // `revealedWord`: shown to all when done
  std::string revealed_spy;   // `revealedSpy`
  std::string secret;    // host only: the secret word
  std::string spy;       // host only: the imposter's id
  TextMap ballots;       // host only: voter to the id voted for
  IntMap processed;      // host only: last sequence number processed per member
  IntMap acknowledgements;  // host only: last revision each member acknowledged
  std::int32_t sent = 0;    // this installation's last sequence number, 0..256
  std::string pending;      // this installation's command awaiting the host
  bool archived = false;
  std::int32_t version = 1;  // 2 keeps live vote totals in `counts`
  std::string mode;          // "typed" or "spoken"
  IntMap counts;             // version 2: votes per member who received any

  // Field by field, maps in order: what a round trip through JSON must keep.
  bool operator==(const ImposterGame&) const = default;
};

struct WordPack {
  std::string_view name;
  std::array<std::string_view, 8> words;  // lower case, drawn by position 0..7
};

// "Animals", "Food", "Places", "Objects", in the order offered to the front end.
std::span<const WordPack> word_packs();
// The pack whose name equals the text exactly (case matters), or nullptr.
const WordPack* word_pack(std::string_view name);

// A new lobby: `accepted` the host alone, revision 1, category "Animals",
// mode "typed", version 1; every other text, list and map empty.
ImposterGame new_imposter_game(std::string id, std::string group, std::string host, IdList members);

// All 27 keys in the record's order (`revealedWord`, `revealedSpy` in camel
// case); empty maps as {} and lists as [].
OrderedJson imposter_game_json(const ImposterGame& game);
// The record's first 16 keys, `id` to `revealedSpy`, with `role` and `word`
// as given: what every installation's copy shares. Written key by key, so
// that no field outside them can appear.
OrderedJson imposter_shared_json(const ImposterGame& game, std::string_view role, std::string_view word);
// Appends `version`, `mode` and `counts`, the keys a version 1 reader lacks.
void add_imposter_version_keys(OrderedJson& out, const ImposterGame& game);

// Which keys of an imposter record: imposter_shared_json's; those and the
// version keys (a state of a later version); or all of imposter_game_json's.
enum class ImposterKeys { shared, versioned, full };

// The keys of an imposter record, with `role` and `word` as given, inside an
// object the caller opened.
void write_imposter_game_keys(JsonTextWriter& w, const ImposterGame& game, std::string_view role,
                              std::string_view word, ImposterKeys keys);

// The record read from a JSON object, or none when a key is unreadable or the
// record breaks a rule for the own id. Absent `clues`, `ballots`, maps,
// `secret`, `spy`, `pending` read empty, `mode` "typed", `version` 1,
// `archived` false; `sent` that is not an integer reads 0; `secret`, `spy`,
// `pending` and `mode` given as other JSON values are taken as their JSON text.
std::optional<ImposterGame> parse_imposter_game(const OrderedJson& value, std::string_view own_id);

// Every rule a kept record holds, seen from the own id.
bool validate_imposter_game(const ImposterGame& game, std::string_view own_id);

// An independent copy, for trying a command without touching the stored record.
ImposterGame clone_imposter_game(const ImposterGame& game);

// Votes per target: the ballots walked in order, a target appended with 1 the
// first time it occurs. Version 2 keeps `counts` in exactly this form.
IntMap tally_ballots(const TextMap& ballots);

// --------------------------------------------------------------- the view

// The player whose clue is due: in phase "clues" of a typed game, the first
// member in member order without a clue; none otherwise.
std::optional<std::string> clue_turn(const ImposterGame& game);

// The commands the own player may send now, in the order the view lists them.
std::vector<std::string> imposter_actions(const ImposterGame& game, std::string_view own_id);

// What the interface draws for this player alone: never another player's
// role, never `secret`, `spy` or `ballots`.
OrderedJson imposter_game_view(const ImposterGame& game, std::string_view own_id);

// A clue: 1 to 32 bytes, each an ASCII letter, digit, ' or -.
bool valid_clue(std::string_view text);
// A guess: 1 to 48 bytes, each an ASCII letter, digit, space, ' or -, and not
// only spaces.
bool valid_guess(std::string_view text);

// {"v": version, "g": id, "a": action, "r": revision, "s": sequence, "x": value}.
OrderedJson imposter_envelope(const ImposterGame& game, std::string_view action, std::int32_t sequence,
                              std::string_view value);

}  // namespace sorvane
