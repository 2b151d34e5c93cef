#pragma once
// The bodies of the twelve commands that run on the thread delivering the
// call (commands.h): the window's read path (snapshot, chat, person, people,
// search, about) and the small settings changes (set_pref, set_flag,
// set_profile, block, clear_chat) plus wipe. Each is short and bounded work
// on the store and the live state; none answers a failure sentence of its
// own. A failing list query throws StoreError (the dispatcher rejects the
// call); a failing store write is logged and otherwise ignored.
//
// Locks: each body takes the store lock around its store calls; chat holds
// the store lock and the live lock together (store first, live released
// first); block takes them one after the other; about takes none. "changed"
// is called after every lock is released.
#include <cstddef>
#include <string>
#include <string_view>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/profile.h"

namespace sorvane {

// ---- the read path
// The Snapshot of build_snapshot.
Reply snapshot_command(Messenger& m);
// The ChatView of one conversation: its newest 400 messages (oldest first),
// its peers row, the labels of the senders, reachability, the safety code,
// typing and the group part.
Reply chat_command(Messenger& m, std::string id);
// The peers row of the id, or null.
Reply person_command(Messenger& m, std::string id);
// The people met: rows other than group display rows with a 32-byte key,
// most recently seen first (ties keep the table's order).
Reply people_command(Messenger& m);
// Up to 20 unblocked people whose name contains the query and up to 60 texts
// and Here posts containing it, newest first; a query under two characters
// finds nothing without touching the store.
Reply search_command(Messenger& m, std::string q);
// {"version":"0.1.0","os":"linux"}; reads nothing.
Reply about_command();

// ---- settings; each answers null
// Stores one of the seven window settings unchanged; any other key is ignored.
Reply set_pref_command(Messenger& m, std::string key, std::string value);
// Sets "archived", "verified" or "pinned" of a peers row; any other flag is ignored.
Reply set_flag_command(Messenger& m, std::string id, std::string flag, bool value);
// save_profile: a blank name changes nothing.
Reply set_profile_command(Messenger& m, CardFields me);
// Sets the blocked flag; blocking also drops the peer from the reachable
// table until the link layer reports it again.
Reply block_command(Messenger& m, std::string id, bool blocked);
// Deletes the conversation's messages only (its peers row, group row and
// acknowledgements stay).
Reply clear_chat_command(Messenger& m, std::string id);
// Erases everything and restarts; never answers.
Reply wipe_command(Messenger& m);

// ---- the rules of search, pure
inline constexpr std::size_t kSearchQueryChars = 40;
inline constexpr std::size_t kSearchMinChars = 2;
inline constexpr std::size_t kSearchPeople = 20;
inline constexpr std::int64_t kSearchMessages = 60;
inline constexpr std::size_t kSearchHitChars = 160;
inline constexpr std::int64_t kChatMessages = 400;

// The query as searched: Unicode white space trimmed at both ends, then its
// first 40 characters.
std::string search_query(std::string_view q);
// The full Unicode lower-case mapping of the root locale ("ÉLO" -> "élo").
std::string unicode_lower(std::string_view text);
// The LIKE pattern (escape character "\") matching bodies that contain the
// text literally: "\" -> "\\", then "%" -> "\%", then "_" -> "\_", wrapped in "%".
std::string search_like_pattern(std::string_view text);
// A body as a hit shows it: line feeds as blanks, its first 160 characters.
std::string search_hit_body(std::string_view body);

}  // namespace sorvane
