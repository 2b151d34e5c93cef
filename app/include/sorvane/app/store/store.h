#pragma once
// The database `sorvane.db` and every query on it.
//
// Each query is a plain function over the one connection; the caller holds the
// store lock for the whole call. Statements are prepared afresh on every call
// (only the window's refresh path, the look-up of one peer, the message
// insert and the status raise keep their statements in the connection's
// cache, Db::cached) and no query opens a transaction.
//
// Failure rules:
//  - writers answer a Result the caller must look at: SQLite's message when a
//    statement fails; a row that is not there is no failure (the writer then
//    changes nothing). insert_message_outcome tells inserted, already stored
//    and failed apart;
//  - single-row readers answer none on any failure;
//  - list readers skip rows that do not convert and end the list at a failing
//    step; a statement that cannot be prepared or bound is an internal fault
//    (a damaged file) and throws StoreError, so the caller's operation stops
//    visibly instead of acting on an empty answer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sorvane/app/store/store_db.h"
#include "sorvane/core/bytes.h"
#include "sorvane/core/clock.h"
#include "sorvane/core/result.h"

namespace sorvane {

inline constexpr const char* kDatabaseFile = "sorvane.db";

// Opens `sorvane.db` in the data folder with write-ahead logging and a 5 s busy
// time-out, creates the missing schema, applies the column migration and
// proves with one write transaction that the database takes writes (a file
// SQLite may only read, a full disk); a database without the chat list's
// summary then gets it, filled once from its messages. The file and its -wal and -shm
// companions are readable by their owner only (mode 0600). The error of the
// first failing step is "cannot open the database <path>: <SQLite's message>",
// or "cannot write the database <path>: ..." when only the write failed.
// Before anything is written the structure of every table and index is
// checked (SQLite's quick check): a damaged file is closed unchanged, its
// write-ahead log not folded in, with the error "cannot open the database
// <path>: it is damaged (<the first fault>). It was left unchanged. ..."
// followed by what the user can do.
Result<Db> open_store(const std::filesystem::path& data_dir);

// ---- messages ----

// Delivery status values.
inline constexpr std::int64_t kStatusQueued = 0;
inline constexpr std::int64_t kStatusSent = 1;
inline constexpr std::int64_t kStatusDelivered = 2;
inline constexpr std::int64_t kStatusRead = 3;
inline constexpr std::int64_t kStatusUnread = 10;
inline constexpr std::int64_t kStatusIncomingRead = 11;

// Reacting member id to the chosen emoji, in ascending byte order of the id.
using Reactions = std::map<std::string, std::string>;

struct Message {
  std::string id;
  std::string convo;
  std::string sender;
  std::string kind;
  std::string body;
  std::int64_t ts = 0;
  std::int64_t status = 0;
  bool mine = false;
  std::int64_t expires = 0;
  Reactions reactions;
  std::optional<std::string> reply_to;
  std::optional<std::string> quote;
  std::optional<std::string> quote_author;
  bool edited = false;

  bool operator==(const Message&) const = default;
};

struct ChatSummary {
  std::string convo;
  std::optional<Message> last;  // the newest row of any kind; none when unreadable
  std::int64_t unread = 0;      // incoming rows at exactly kStatusUnread
};

// Compact JSON object in the map's order; `{}` when empty.
std::string reactions_text(const Reactions& reactions);
// A JSON object whose values are all strings (a repeated key keeps the later
// value); anything else reads as an empty map.
Reactions parse_reactions(std::string_view text);

// Reads the current row by column name; none when a column is missing or holds
// the wrong storage type or invalid UTF-8.
std::optional<Message> message_from_row(const Stmt& row);
// Steps a bound statement to its end, converting every row.
std::vector<Message> query_messages(Stmt& stmt);

enum class InsertOutcome { Inserted, AlreadyStored, Failed };
// Stores a new message; an existing id is never changed. Callers that act on
// the message only once it is safely stored (for example by acknowledging it)
// must tell AlreadyStored from Failed.
[[nodiscard]] InsertOutcome insert_message_outcome(Db& db, const Message& m);
// True exactly when a row was inserted.
[[nodiscard]] bool insert_message(Db& db, const Message& m);

std::optional<Message> get_message(Db& db, std::string_view id);
// Own text, sticker, poll, image, file and voice rows after `since`, oldest first.
std::vector<Message> own_messages_since(Db& db, std::string_view convo, std::int64_t since);
// Own text, sticker, poll and wave rows not yet delivered, oldest first.
std::vector<Message> unsent_messages(Db& db, std::string_view convo);
// Raises own rows only, and only upwards; one statement per id, each tried
// even after one failed (the answer is then the first failure).
Result<void> raise_statuses(Db& db, const std::vector<std::string>& ids, std::int64_t status,
                            std::optional<std::string_view> convo);
Result<void> mark_deleted(Db& db, std::string_view id);
// Only text and room rows are edited.
Result<void> edit_message(Db& db, std::string_view id, std::string_view body);
// Sets who's reaction; an empty emoji or the same emoji again removes it. A
// row that cannot be read is a failure (nothing is written).
Result<void> set_reaction(Db& db, std::string_view id, std::string_view who, std::string_view emoji);
// One entry per conversation, newest first; incoming system lines do not count.
std::vector<ChatSummary> chat_list(Db& db);
// chat_list's entries handed over one at a time, in its order, inside its
// one read transaction; on_chat may run other queries on the connection
// (not chat_list or for_each_chat itself).
void for_each_chat(Db& db, const std::function<void(ChatSummary&&)>& on_chat);
// Ids of the conversation's incoming rows at kStatusUnread, in the order SQLite gives.
std::vector<std::string> unread_incoming_ids(Db& db, std::string_view convo);
// Ids of the conversation's incoming messages at kStatusIncomingRead (the
// peer's own system lines left out), in the order SQLite gives.
std::vector<std::string> read_incoming_ids(Db& db, std::string_view convo);
// Deletes the messages whose expiry (above 0) lies before `now`; answers how
// many went.
Result<std::int64_t> delete_expired_messages(Db& db, std::int64_t now);
// Moves the conversation's unread incoming rows to kStatusIncomingRead.
Result<void> mark_incoming_read(Db& db, std::string_view convo);
// Whether any message is stored; throws StoreError as a list reader does.
bool holds_messages(Db& db);

// ---- peers, groups, acknowledgements, preferences ----

struct Peer {
  std::string id;
  std::string name;
  std::string emoji;
  std::int64_t color = 0;
  std::string status;
  std::string gender;
  std::vector<std::string> interests;
  Bytes pub;
  Bytes card;
  Bytes spki;
  bool accepted = false;
  bool blocked = false;
  bool verified = false;
  std::int64_t timer = 0;
  bool pinned = false;
  bool archived = false;
  std::int64_t first_seen = 0;
  std::int64_t last_seen = 0;

  bool operator==(const Peer&) const = default;
};

struct Group {
  std::string id;
  std::string admin;
  std::vector<std::string> members;
  std::int64_t ver = 0;
  bool active = false;

  bool operator==(const Group&) const = default;
};

// The stored peers by id text.
using PeerMap = std::unordered_map<std::string, Peer>;

// Splits at every ","; empty pieces are dropped and nothing is trimmed.
std::vector<std::string> split_list(std::string_view text);

std::optional<Peer> peer_from_row(const Stmt& row);
std::optional<Peer> get_peer(Db& db, std::string_view id);
// Narrow reads of one peers row for the paths that run for every message:
// only the columns the caller needs leave the store, none of the others is
// converted. A row whose needed columns do not read is no row, as with
// get_peer.
// The columns a peer's identity is made from (sealing to the peer).
struct PeerKeys {
  std::string id;
  std::string name;
  std::string emoji;
  Bytes pub;
  Bytes card;
  Bytes spki;
};
std::optional<PeerKeys> get_peer_keys(Db& db, std::string_view id);
// Whether the user accepted or blocked the peer, and the size of its stored
// public key (-1 when what is stored is no blob).
struct PeerStanding {
  bool accepted = false;
  bool blocked = false;
  std::int64_t pub_bytes = 0;
};
std::optional<PeerStanding> get_peer_standing(Db& db, std::string_view id);
// The same of a full row already read.
PeerStanding peer_standing(const Peer& row);
std::optional<std::string> get_peer_name(Db& db, std::string_view id);
// Every row in stored order, group display rows included.
std::vector<Peer> all_peers(Db& db);
// The peer id of every stored person (group display rows are none), what
// the radio is told it may map daily tags back to.
std::vector<std::uint64_t> stored_person_ids(Db& db);
// The rows of all_peers by id text (a later row with the same id replaces an
// earlier one): what the snapshot reads once and hands to every part that
// looks peers up.
PeerMap stored_peers(Db& db);
// Stores the card of a peer as it was heard: a new row is created with first
// and last seen `now` and every setting at its default; a known row gets the
// card's fields (name, emoji, colour, status, gender, interests, pub, card,
// spki) and last_seen `now`, and keeps its settings and first_seen.
Result<void> upsert_peer_card(Db& db, const Peer& heard, std::int64_t now);

// How many merely heard people the store keeps: those the user never
// accepted, blocked, verified, pinned, archived or gave a timer, who are in no
// chat (no message to, from or about them), in no group and no group
// themselves. Anyone on the air can make up new ids, so without a bound they
// would fill the database and every refresh that reads it.
inline constexpr std::size_t kMaxHeardPeers = 4'096;
// Once the bound is passed this many more are dropped with the rest, so the
// drop runs once per so many new ids rather than with each.
inline constexpr std::size_t kHeardPeersSlack = 256;
// After a new id was stored: when the rows without a setting pass `bound`,
// drops the longest unheard of the merely heard people (and their kept badge
// bundles) until `bound - slack` stay. People the user knows are never
// dropped, whatever their number. Answers how many rows went.
Result<std::int64_t> prune_heard_peers(Db& db, std::size_t bound = kMaxHeardPeers,
                                       std::size_t slack = kHeardPeersSlack);
// A peer that exists is left untouched.
Result<void> add_peer_if_new(Db& db, std::string_view id, std::string_view name, std::string_view emoji,
                             std::int64_t color, ByteView pub, ByteView spki, std::int64_t first_seen);

// The per-peer settings kept in a column of their own.
enum class PeerFlag { Timer, Pinned, Blocked, Accepted, Verified, Archived };
// The flag whose column is exactly this name ("timer", "pinned", "blocked",
// "accepted", "verified", "archived"); none for anything else.
std::optional<PeerFlag> peer_flag_named(std::string_view column);
Result<void> set_peer_flag(Db& db, std::string_view id, PeerFlag flag, std::int64_t value);

// Replaces the groups row and writes the group's display row in `peers`
// (created once; later saves change only name, emoji and colour). Both
// statements are tried; the answer is the first failure.
Result<void> save_group(Db& db, std::string_view id, std::string_view name, std::string_view emoji,
                        std::int64_t color, std::string_view admin, const std::vector<std::string>& members,
                        std::int64_t ver, bool active, const Clock& clock = system_clock());
std::optional<Group> get_group(Db& db, std::string_view id);
std::vector<Group> active_groups(Db& db);
std::vector<std::string> acked_members(Db& db, std::string_view msg);
Result<void> add_group_ack(Db& db, std::string_view msg, std::string_view member);

std::optional<std::string> get_pref(Db& db, std::string_view key);
// Upsert.
Result<void> put_pref(Db& db, std::string_view key, std::string_view value);

// Preference keys.
inline constexpr const char* kPrefReadReceipts = "readReceipts";
inline constexpr const char* kPrefTyping = "typing";
inline constexpr const char* kPrefNotifications = "notifications";
inline constexpr const char* kPrefCarry = "carry";
inline constexpr const char* kPrefCrossings = "crossings";
inline constexpr const char* kPrefStickerTint = "stickerTint";
inline constexpr const char* kPrefTheme = "theme";
inline constexpr const char* kPrefMe = "me";
inline constexpr const char* kPrefCardVer = "cardVer";
inline constexpr const char* kPrefCardBody = "cardBody";
inline constexpr const char* kPrefOfficial = "official";
inline constexpr const char* kPrefCrls = "crls";
// The sentence the window shows once about an identity made anew; the window
// may only empty it, when it has shown it.
inline constexpr const char* kPrefIdentityNotice = "identityNotice";

// A switch is off only when its value is exactly "0".
bool pref_switch_on(const std::optional<std::string>& value);
// The sticker switch is on only when its value is exactly "1".
bool pref_sticker_on(const std::optional<std::string>& value);
// The stored theme unchanged, "system" when absent.
std::string pref_theme(const std::optional<std::string>& value);
// The keys the settings command may write: the six switches and the theme,
// and the identity notice with an empty value only.
bool pref_settable(std::string_view key, std::string_view value);

}  // namespace sorvane
