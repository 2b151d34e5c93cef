#pragma once
// Table games between installations. The host (the first member) holds the
// only authoritative record and applies every command, its own and its
// members', raising the revision by one each time; every member keeps the
// last state the host sent it plus at most one command of its own awaiting
// the host. Members acknowledge revisions with "seen"; the periodic sync
// resends states until acknowledged and pending commands until a state shows
// them processed. Nothing is ever answered with an error: what fails a check
// is dropped and the resending on both sides repairs any loss.
//
// Every "table" message body is a compact JSON envelope {"v":1,"g","a","r",
// "s","x"}; a "state" adds "to", "last" and "view" (the host's record as the
// recipient may see it: its own dice only, never another member's before the
// reveal).
//
// Each call changes the store only through commit_table_game and appends its
// messages, lines and notifications to the context's output; the games host
// holds the games lock around it, then saves the store's text and delivers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorvane/core/games/table_store.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

inline constexpr std::size_t kTableBodyBytesMax = 4096;  // a received body, before reading it

// {"v":1,"g": id, "a": action, "r": revision, "s": sequence, "x": value}.
OrderedJson table_envelope(const TableGame& game, std::string_view action, std::int32_t sequence,
                           std::string_view value);

// Appends a "table" message for one peer.
void push_game_message(GameContext& context, std::string_view peer, std::string_view group, std::string body);

// The 22 keys of the record a member is sent, `id` to `revealed` in record
// order; `mine` is the member's own hand from `rolls` while a dice game is in
// "play", else empty.
OrderedJson table_state_view(const TableGame& game, std::string_view member);

// Appends the "state" message for one member; nothing for the own id or a
// member failing the check.
void send_table_state(std::string_view own_id, const TableGame& game, std::string_view member, GameContext& context);

// The host's handling of one command object, its own commands included. A
// repeated sequence number resends the state (true); a gap, an unreadable
// `s` or `r`, a non-member or the host's own refused command is dropped
// (false). The next command in sequence is consumed even when the rules refuse
// it (or it was made on an old revision): revision + 1 and the sender's
// `processed` entry take it, so the next state clears the sender's pending.
// The answer of the commit otherwise.
bool process_member_command(TableStore& store, const TableGame& game, std::string_view sender,
                            const OrderedJson& command, GameContext& context);

// The periodic pass over every game: the host closes an unfinished game when a
// member stops passing the check (unless it stands at the highest revision),
// then resends the state to every member behind the current revision; a
// member resends its pending command.
void sync_table_games(TableStore& store, GameContext& context);

// One "table" message from the verified sender, naming `group` (empty for
// none). Answers the items this call appended to the context's output (they
// are taken out of it), and sets the context's read_seen.
GameOutputList receive_table_message(TableStore& store, std::string_view sender, std::string_view group,
                                     std::string_view text, GameContext& context);

// The user's own command in a game: on the host it is processed at once; on a
// member it is tried on the own copy, then stored as pending. Refused (false,
// nothing stored) when the game is unknown or finished, the own id or the host
// fails the check, `sent` is 8192 or a command is pending, the action is not
// one of the eight commands, the value is over 16 UTF-16 units, the rules
// refuse it, or the commit is refused. Accepted: sync_table_games follows.
bool table_local_command(TableStore& store, std::string_view game_id, std::string_view action, std::string_view value,
                         GameContext& context);

// Whether the list holds the id; only 16-character ids can match.
bool contains_peer_id(const IdList& ids, std::string_view id);
// `kind`, `members` (in order) or `mode` differ.
bool table_setup_differs(const TableGame& game, const TableGame& other);
// No old game, or its `phase` or `turn` differs.
bool phase_or_turn_changed(const std::optional<TableGame>& old, std::string_view phase, std::string_view turn);

}  // namespace sorvane
