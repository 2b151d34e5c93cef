#pragma once
// Board records and the board store.
//
// A board record is a short JSON text (a post, or an answer to a post) signed
// with its author's P-256 identity key. It is kept and forwarded byte for byte,
// never re-serialised. verify_record decides whether a received record may be
// kept; the Board holds the records and the ids their authors deleted, and
// insert_record keeps it within its limits. Everything here is pure: no I/O, no
// clock (callers pass `now`, Unix milliseconds) and no locks. The application
// keeps one Board behind its board lock and calls these functions with it held.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sorvane/core/base64.h"
#include "sorvane/core/bytes.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

// ---------------------------------------------------------------- limits
inline constexpr std::size_t kMaxPostUnits = 10'000;    // the whole signed text, UTF-16 units
inline constexpr std::size_t kMaxBoardTextUnits = 500;  // t
inline constexpr std::size_t kMaxBoardImageUnits = 8'008;  // im, base64 of at most 6,006 bytes
inline constexpr std::int64_t kMaxRecordLife = 21'600'000;  // exp - ts, six hours
inline constexpr std::int64_t kMaxClockAhead = 300'000;     // ts may be this far after now
inline constexpr std::size_t kMaxBoardPosts = 100;
inline constexpr std::size_t kMaxAnswersPerPost = 300;
inline constexpr std::int64_t kPostSpacing = 600'000;  // one post per author in ten minutes
inline constexpr std::size_t kMaxOfferedIds = 400;
// Answers are held even when their post is not, so without these two caps a
// peer could fill memory and board.json with answers to posts nobody holds.
// With them the board holds at most 100 posts, their answers and 2,000 others,
// all answers together within 8 MiB of text: board.json stays near 12 MiB.
inline constexpr std::size_t kMaxOrphanAnswers = 2'000;  // answers whose post is not held
inline constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;  // post + sig of every held answer
// An author deletes a record by signing this label followed by the record id.
// Every device must use the same four bytes: never change it.
inline constexpr std::string_view kBoardDeletionLabel = "del:";

// ---------------------------------------------------------------- text and ids
// Length in UTF-16 units counted from the UTF-8 bytes, without decoding them.
inline std::size_t utf16_len(std::string_view text) { return utf16_length(text); }

// The base64 reading of every board value (x, s, g, im, deletion signatures):
// standard alphabet, "=" padding absent or canonical, zero unused bits.
inline constexpr Base64Rules board_decoder{Base64Alphabet::Standard, Base64Padding::Optional, false};

// Exactly 16 bytes, each 0-9 or a-f.
bool is_board_id(std::string_view text);

enum class PostKind : std::uint8_t { note = 0, offer = 1, invite = 2, vote = 3 };
// "offer", "invite" and "vote" exactly; every other text is a note.
PostKind post_kind(std::string_view text);
// "note", "offer", "invite" or "vote".
std::string_view post_kind_text(PostKind kind);

// ---------------------------------------------------------------- records
// Why a received record was not kept. The codes are fixed.
enum class BoardRefusal : std::uint8_t {
  TooLong = 0,
  NotJson = 1,
  BadId = 2,
  Deleted = 3,
  BadKeys = 4,
  WrongAuthor = 5,
  BadSignature = 6,
  Expired = 7,
  TooLongLived = 8,
  FromTheFuture = 9,
  TextTooLong = 10,
  BadReply = 11,
  ImageTooLarge = 12,
  Blocked = 13,
  NotKept = 14,
};
// The name for the log, as the enumerator is spelt ("NotKept").
std::string_view board_refusal_name(BoardRefusal refusal);

// The fields of a post as the board shows them, clipped to their limits.
struct PostFields {
  std::string n;   // author's display name, 32 units
  std::string e;   // emoji, 8 units
  std::string ti;  // title, 60 units
  std::string t;   // text, 500 units
  std::string pr;  // price, 20 units
  std::string wh;  // when, 40 units
  std::string wr;  // where, 60 units
  std::vector<std::string> o;  // options: at most 4, each 40 units
  std::optional<Bytes> im;     // photo bytes; none when absent or undecodable
  std::int32_t c = 0;          // colour
  PostKind k = PostKind::note;

  bool operator==(const PostFields&) const = default;
};

struct VerifiedPost {
  std::string id;
  std::string a;
  Bytes x;
  Bytes s;
  std::int64_t ts = 0;
  std::int64_t exp = 0;
  PostFields fields;

  bool operator==(const VerifiedPost&) const = default;
};

struct VerifiedAnswer {
  std::string id;
  std::string a;
  Bytes x;
  Bytes s;
  std::string re;       // the answered post
  std::int32_t ch = 0;  // -1 withdraws, 0 to 3 choose
  std::int64_t ts = 0;
  std::int64_t exp = 0;

  bool operator==(const VerifiedAnswer&) const = default;
};

using VerifiedRecord = std::variant<VerifiedPost, VerifiedAnswer>;

// The checks every received record passes, in a fixed order: the first that
// fails decides. Codes 0 to 12 except Deleted. Pure.
std::variant<VerifiedRecord, BoardRefusal> verify_record(std::string_view post, std::string_view sig,
                                                         std::int64_t now);
// verify_record with the signature decoded but not checked: the same refusals
// except a signature that decodes and does not verify. For a caller that
// refuses some records on cheaper grounds first; what it keeps must then pass
// record_signature_holds.
std::variant<VerifiedRecord, BoardRefusal> verify_record_unsigned(std::string_view post, std::string_view sig,
                                                                  std::int64_t now);
// The signature check verify_record_unsigned left out, for the record it read
// from these texts.
bool record_signature_holds(const VerifiedRecord& record, std::string_view post, std::string_view sig);

// One stored record. The fields in this order are also its keys in board.json.
struct Rec {
  std::string id;
  std::string author;  // 16 lower-case hex
  std::string post;    // the signed text, exactly as signed
  std::string sig;     // the signature text, exactly as received or written
  std::int64_t ts = 0;
  std::int64_t exp = 0;
  std::string re;  // the answered post; empty for a post

  bool operator==(const Rec&) const = default;
};

// {"p": post, "g": sig}, compact: the body of a bp message.
using WireRec = std::string;
WireRec wire_record_text(std::string_view post, std::string_view sig);

// One send the gossip layer makes to one linked peer.
struct BpItem {
  WireRec text;
  std::uint64_t peer = 0;

  bool operator==(const BpItem&) const = default;
};
struct BxItem {
  std::string id;
  std::string sig;  // the deletion signature
  std::uint64_t peer = 0;

  bool operator==(const BxItem&) const = default;
};
using BoardItem = std::variant<BpItem, BxItem>;

// ---------------------------------------------------------------- the store
// What insert_record keeps of a board's records so that it need not pass
// over them all (some 20,000 at the caps) for every record offered. Rebuilt
// whenever the records' count or last id is not what it was left at; code
// that changes records in place otherwise calls Board::forget_index. A copied
// board starts without one. Never compared.
struct BoardIndex;
class BoardIndexSlot {
 public:
  BoardIndexSlot();
  ~BoardIndexSlot();
  BoardIndexSlot(const BoardIndexSlot&);
  BoardIndexSlot& operator=(const BoardIndexSlot&);
  BoardIndexSlot(BoardIndexSlot&&) noexcept;
  BoardIndexSlot& operator=(BoardIndexSlot&&) noexcept;
  bool operator==(const BoardIndexSlot&) const { return true; }

  std::unique_ptr<BoardIndex> index;
};

struct Board {
  std::vector<Rec> records;       // insertion order
  std::set<std::string> deleted;  // ascending byte order
  // For a deleted id, the exp of the record it removed: past it, the record
  // is refused as expired anyway, so the sweep forgets the id. Ids deleted
  // without a known exp (older files) stay. Written as "deleted_exp", a key
  // older readers skip.
  std::map<std::string, std::int64_t> deleted_exp;
  BoardIndexSlot index;

  void forget_index();
  bool operator==(const Board&) const = default;
};

// Takes the record in if the store's rules allow: drops expired records first,
// then refuses a held id, an author's stale answer, a 301st answer to a post,
// a second post by one author within ten minutes, an answer beyond the two
// caps above; a 101st post evicts the post with the earliest exp. May remove
// records even when it answers false.
bool insert_record(Board& board, Rec record, std::int64_t now);
// True when insert_record would refuse the record without removing anything
// (no held record has expired, and no older answer of the author would go
// first); false when it might take it. The board's records are not changed.
bool insert_would_refuse(Board& board, const Rec& record, std::int64_t now);
// Removes the record with this id and every answer to it.
void remove_record(Board& board, std::string_view id);
// The records with exp after now, newest ts first, equal ts in list order.
std::vector<const Rec*> live_records(const std::vector<Rec>& records, std::int64_t now);
// Of the first 400 offered ids, in order, the board ids not held.
std::vector<std::string> missing_ids(const std::vector<Rec>& records, std::span<const std::string> offered);
// One bp item per peer, in order, for a record written here.
std::vector<BoardItem> fan_out_record(const Rec& record, std::span<const std::uint64_t> peers);
// A bp body from `sender`: verified, checked against the deleted set and the
// blocked authors, inserted; on success the forwards to the linked peers other
// than the sender and the author, in `linked` order. The signature, the
// costliest check, is made last of all before the insert: a record refused as
// deleted, blocked or not kept is refused so whether or not it is signed
// (nothing of it is stored or forwarded), and every record kept has verified.
std::variant<std::vector<BoardItem>, BoardRefusal> accept_wire_record(Board& board, std::uint64_t sender,
                                                                      std::string_view body, std::int64_t now,
                                                                      std::span<const std::uint64_t> linked,
                                                                      std::span<const std::string> blocked);

// board.json: {"records":[...],"deleted":[...]}, compact.
std::string write_board(const Board& board);
// The board of a board.json text; any text it cannot read wholly is an empty board.
Board read_board(std::string_view text);

// ---------------------------------------------------------------- the view
struct PostView {
  std::string id;
  std::string author;
  PostFields fields;  // `im` is left out: the view only says whether there is one
  bool image = false;
  std::int64_t ts = 0;
  std::int64_t exp = 0;
  bool mine = false;
  std::map<std::int32_t, std::uint32_t> counts;  // choice -> live answers
  std::optional<std::int32_t> my_choice;

  bool operator==(const PostView&) const = default;
};

// The live posts, newest first, with the live answers counted. `is_hidden`
// leaves out the posts (not the answers) of an author.
std::vector<PostView> board_view(const std::vector<Rec>& records, std::int64_t now, std::string_view own_id,
                                 const std::function<bool(std::string_view author)>& is_hidden);
// The same view of a board's records, each answer's choice read from its text
// once and kept with the board's index while the answer is held.
std::vector<PostView> board_view(Board& board, std::int64_t now, std::string_view own_id,
                                 const std::function<bool(std::string_view author)>& is_hidden);
// One post as the front end reads it, keys in the order the page expects.
OrderedJson post_view_json(const PostView& view);
// The snapshot's board entry: {"posts": [...]}.
OrderedJson board_snapshot_json(const std::vector<PostView>& views);

}  // namespace sorvane
