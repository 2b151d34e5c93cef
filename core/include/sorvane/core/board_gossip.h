#pragma once
// The pure half of moving board records between peers and of writing the
// user's own records: the id lists of the digest (bd) and query (bq)
// messages, the answer to a query, an author's signed deletion (bx), the
// periodic expiry, and the builders of own posts and answers.
//
// Like board.h: no I/O, no clock (`now` is handed in, Unix ms), no locks.
// The application calls the functions that take a Board with its board lock
// held; the rest may run on any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorvane/core/board.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

// ---------------------------------------------------------------- id lists
// A JSON array of the first 400 (at most) texts, in order.
OrderedJson ids_json(std::span<const std::string> ids);
// The `ids` of a received message: when it is an array, its first 400
// elements in order, a string as its text and any other value as its
// compact JSON text; anything else (missing, not an array, no object) is
// the empty list.
std::vector<std::string> read_ids(const OrderedJson& message);

// For each requested id in order, the wire text of the first held record
// with that id (expired ones too: the asker refuses them); ids not held are
// skipped, an id asked twice is answered twice. At most 400 answers.
std::vector<WireRec> board_query_answers(const Board& board, std::span<const std::string> requested);

// ---------------------------------------------------------------- deletion
// The text an author signs to delete a record: the label, then the id.
std::string deletion_text(std::string_view id);
// Standard base64 with padding of the DER signature over deletion_text(id).
std::string sign_deletion(const OwnKeys& keys, std::string_view id);

// What a received deletion says: the record id (`r`) and the signature
// (`b`), each the empty text when missing or not a string.
struct BoardDeletion {
  std::string id;
  std::string sig;
};
BoardDeletion read_deletion(const OrderedJson& message);

// A deletion from `sender`: when the board holds a record with the id, and
// the signature decodes and verifies with that record's author key (its `s`)
// over the deletion text, the id joins the deleted set (with the record's
// exp), the record goes with every answer to it, and the result is one bx
// item per linked peer other than the sender (possibly none). Otherwise the
// board is left as it was and the result is none.
std::optional<std::vector<BoardItem>> apply_deletion(Board& board, std::uint64_t sender, const BoardDeletion& deletion,
                                      std::span<const std::uint64_t> linked);

// ---------------------------------------------------------------- expiry
// Drops every record whose exp is before now (exp == now stays) and forgets
// the deleted ids whose recorded exp is before now. True when anything went.
bool sweep_board(Board& board, std::int64_t now);

// ---------------------------------------------------------------- own records
// A record lives six hours from its writing.
inline constexpr std::int64_t kPostLife = kMaxRecordLife;

// {"id": fresh 16 hex, "a": own id, "x": own X25519 key, "s": own SPKI},
// the keys every own record starts with (base64 standard, padded).
OrderedJson post_base(const OwnKeys& keys);
// The compact text of the object and its signature (DER, deterministic
// nonce, standard base64 with padding).
std::pair<std::string, std::string> sign_post(const OwnKeys& keys, const OrderedJson& object);
// The record of a completed own post: signed; ts = now, exp = now + six hours.
Rec new_post(const OwnKeys& keys, const OrderedJson& post, std::int64_t now);
// An own answer to a post: post_base, then re, ch, ts = now and the post's exp.
Rec new_answer(const OwnKeys& keys, const Rec& post, std::int32_t choice, std::int64_t now);

}  // namespace sorvane
