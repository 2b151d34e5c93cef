// Id lists, query answers, deletions, expiry and own records of the board.
#include "sorvane/core/board_gossip.h"

#include <algorithm>

#include "board_text.h"
#include "sorvane/core/base64.h"
#include "sorvane/core/crypto.h"
#include "sorvane/core/meta.h"

namespace sorvane {

OrderedJson ids_json(std::span<const std::string> ids) {
  OrderedJson out = OrderedJson::array();
  for (const std::string& id : ids.first(std::min(ids.size(), kMaxOfferedIds))) out.push_back(id);
  return out;
}

// A missing or non-array "ids" gives an empty list. A non-string entry is kept as its dumped JSON
// text rather than skipped, so it still counts toward the kMaxOfferedIds cap.
std::vector<std::string> read_ids(const OrderedJson& message) {
  std::vector<std::string> out;
  if (!message.is_object()) return out;
  auto it = message.find("ids");
  if (it == message.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (out.size() == kMaxOfferedIds) break;
    out.push_back(v.is_string() ? v.get<std::string>() : json_dump(v));
  }
  return out;
}

// Each requested id is looked up by a linear scan of the records. Ids not on the board are
// skipped, so there may be fewer answers than ids, and a repeated id is answered twice. At most
// kMaxOfferedIds ids are served.
std::vector<WireRec> board_query_answers(const Board& board, std::span<const std::string> requested) {
  std::vector<WireRec> out;
  for (const std::string& id : requested.first(std::min(requested.size(), kMaxOfferedIds))) {
    auto it = std::find_if(board.records.begin(), board.records.end(), [&](const Rec& r) { return r.id == id; });
    if (it != board.records.end()) out.push_back(wire_record_text(it->post, it->sig));
  }
  return out;
}

// The label is followed directly by the id, with no separator. The same text is signed in
// sign_deletion and checked in apply_deletion.
std::string deletion_text(std::string_view id) {
  std::string text(kBoardDeletionLabel);
  text += id;
  return text;
}

std::string sign_deletion(const OwnKeys& keys, std::string_view id) {
  return base64_encode(keys.sign(as_bytes(deletion_text(id))));
}

// A missing or non-string "r" or "b" leaves that field empty; every real check is left to
// apply_deletion.
BoardDeletion read_deletion(const OrderedJson& message) {
  BoardDeletion d;
  if (!message.is_object()) return d;
  if (auto r = message.find("r"); r != message.end() && r->is_string()) d.id = r->get<std::string>();
  if (auto b = message.find("b"); b != message.end() && b->is_string()) d.sig = b->get<std::string>();
  return d;
}

// Gives none when the record is unknown or its post is unreadable, and also when the key or
// signature does not decode or does not verify. The signature must verify under the P-256 key in
// the post's own "s" field, so only the key that signed the post can delete it. An empty list
// still means the deletion was applied.
std::optional<std::vector<BoardItem>> apply_deletion(Board& board, std::uint64_t sender,
                                                     const BoardDeletion& deletion,
                                                     std::span<const std::uint64_t> linked) {
  auto it = std::find_if(board.records.begin(), board.records.end(),
                         [&](const Rec& r) { return r.id == deletion.id; });
  if (it == board.records.end()) return std::nullopt;
  auto post = board_text::read_object(it->post);
  if (!post) return std::nullopt;
  auto spki = base64_decode(json_str(*post, "s"), board_decoder);
  auto sig = base64_decode(deletion.sig, board_decoder);
  if (!spki || !sig) return std::nullopt;
  auto key = P256PublicKey::from_spki(*spki);
  if (!key || !key->verify(as_bytes(deletion_text(deletion.id)), *sig)) return std::nullopt;

  board.deleted.insert(deletion.id);
  // The deletion marker lives exactly as long as the record would have, so sweep_board drops both
  // at the same time.
  board.deleted_exp[deletion.id] = it->exp;
  remove_record(board, deletion.id);
  std::vector<BoardItem> forwards;
  for (std::uint64_t peer : linked) {
    if (peer != sender) forwards.emplace_back(BxItem{deletion.id, deletion.sig, peer});
  }
  return forwards;
}

bool sweep_board(Board& board, std::int64_t now) {
  const std::size_t records = board.records.size();
  // Only exp < now is erased, so a record whose exp equals now survives this sweep.
  std::erase_if(board.records, [&](const Rec& r) { return r.exp < now; });
  bool changed = board.records.size() != records;
  // The index is dropped only when something was erased, so an unchanged board keeps it.
  if (changed) board.forget_index();
  // Deletion markers expire under the same rule. erase returns the next iterator, so the loop
  // advances only in the else branch.
  for (auto it = board.deleted_exp.begin(); it != board.deleted_exp.end();) {
    if (it->second < now) {
      board.deleted.erase(it->first);
      it = board.deleted_exp.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  return changed;
}

// "a", "x" and "s" all come from the same keys; check_record refuses a post whose "a" is not the
// peer id derived from its "x" and "s".
OrderedJson post_base(const OwnKeys& keys) {
  OrderedJson o = OrderedJson::object();
  o["id"] = new_transfer_id().substr(0, 16);
  o["a"] = peer_id_text(keys.id());
  o["x"] = base64_encode(ByteView(keys.pub()));
  o["s"] = base64_encode(keys.spki());
  return o;
}

// The signature covers exactly these dumped bytes, so the text has to travel unchanged alongside
// it.
std::pair<std::string, std::string> sign_post(const OwnKeys& keys, const OrderedJson& object) {
  std::string text = json_dump(object);
  std::string sig = base64_encode(keys.sign(as_bytes(text)));
  return {std::move(text), std::move(sig)};
}

// ts and exp are set from now here, not read from the post object. exp saturates rather than
// overflowing when now is near the limit. If the signed text fails to parse, the id stays empty.
Rec new_post(const OwnKeys& keys, const OrderedJson& post, std::int64_t now) {
  auto [text, sig] = sign_post(keys, post);
  Rec r;
  // Read back from what was signed, so the record's id is the text's.
  if (auto o = board_text::read_object(text)) r.id = json_str(*o, "id");
  r.author = peer_id_text(keys.id());
  r.post = std::move(text);
  r.sig = std::move(sig);
  r.ts = now;
  r.exp = board_text::saturating_add(now, kPostLife);
  return r;
}

// The answer takes the post's exp, so it expires with the post, while its ts is now. check_record
// accepts ch only in -1..3.
Rec new_answer(const OwnKeys& keys, const Rec& post, std::int32_t choice, std::int64_t now) {
  OrderedJson o = post_base(keys);
  o["re"] = post.id;
  o["ch"] = choice;
  o["ts"] = now;
  o["exp"] = post.exp;
  auto [text, sig] = sign_post(keys, o);
  Rec r;
  r.id = o["id"].get<std::string>();
  r.author = peer_id_text(keys.id());
  r.post = std::move(text);
  r.sig = std::move(sig);
  r.ts = now;
  r.exp = post.exp;
  r.re = post.id;
  return r;
}

}  // namespace sorvane
