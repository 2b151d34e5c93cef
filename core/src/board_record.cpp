// Board records: the checks of a received record and the texts around it.
#include <algorithm>

#include "board_text.h"
#include "sorvane/core/board.h"
#include "sorvane/core/json_strict.h"
#include "sorvane/core/crypto.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/meta.h"

namespace sorvane {

namespace board_text {

// Parsing is strict; a top-level value that is not an object gives none.
std::optional<OrderedJson> read_object(std::string_view text) {
  auto read = read_strict_json(text);
  if (!read || !read->value.is_object()) return std::nullopt;
  return std::move(read->value);
}

// Each text field is clipped to its own UTF-16 length. At most 4 options are kept, and a
// non-string option is clipped as its JSON text. A missing "c" gives 0 and an unknown "k" gives
// note. An empty "im" leaves im untouched, while a non-empty one that does not decode stores
// base64_decode's none.
PostFields read_post_fields(const OrderedJson& post) {
  PostFields f;
  f.n = clip_utf16(json_str(post, "n"), 32);
  f.e = clip_utf16(json_str(post, "e"), 8);
  f.c = json_i32(post, "c", 0);
  f.k = post_kind(json_str(post, "k"));
  f.ti = clip_utf16(json_str(post, "ti"), 60);
  f.t = clip_utf16(json_str(post, "t"), kMaxBoardTextUnits);
  f.pr = clip_utf16(json_str(post, "pr"), 20);
  f.wh = clip_utf16(json_str(post, "wh"), 40);
  f.wr = clip_utf16(json_str(post, "wr"), 60);
  if (auto o = post.find("o"); o != post.end() && o->is_array()) {
    for (const auto& option : *o) {
      if (f.o.size() == 4) break;
      f.o.push_back(clip_utf16(option.is_string() ? option.get_ref<const std::string&>() : json_dump(option), 40));
    }
  }
  std::string im = json_str(post, "im");
  if (!im.empty()) f.im = base64_decode(im, board_decoder);
  return f;
}

}  // namespace board_text

namespace {

using board_text::saturating_add;
using board_text::saturating_sub;

// The author's key: present, and decodable by the board's base64 rules.
std::optional<Bytes> read_key(const OrderedJson& post, std::string_view key) {
  // An absent field is none; otherwise decodability decides.
  if (post.find(key) == post.end()) return std::nullopt;
  return base64_decode(json_str(post, key), board_decoder);
}

// ECDSA P-256 with SHA-256 over the text, a DER signature, a key that must be a
// prime256v1 SubjectPublicKeyInfo (P256PublicKey refuses every other curve).
bool verify_signature(ByteView spki, std::string_view text, ByteView der) {
  // A key that from_spki refuses makes the check false before any verification.
  auto key = P256PublicKey::from_spki(spki);
  return key && key->verify(as_bytes(text), der);
}

}  // namespace

// Exactly 16 characters, each lower-case hex: "00ff00ff00ff00ff" passes, while "00FF00FF00FF00FF"
// and a 15-character id fail.
bool is_board_id(std::string_view text) {
  return text.size() == 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Any other text, including an empty one, falls back to note.
PostKind post_kind(std::string_view text) {
  if (text == "offer") return PostKind::offer;
  if (text == "invite") return PostKind::invite;
  if (text == "vote") return PostKind::vote;
  return PostKind::note;
}

std::string_view post_kind_text(PostKind kind) {
  switch (kind) {
    case PostKind::offer: return "offer";
    case PostKind::invite: return "invite";
    case PostKind::vote: return "vote";
    case PostKind::note: break;
  }
  return "note";
}

// "Unknown" is only reached by a value outside the enumerators.
std::string_view board_refusal_name(BoardRefusal refusal) {
  switch (refusal) {
    case BoardRefusal::TooLong: return "TooLong";
    case BoardRefusal::NotJson: return "NotJson";
    case BoardRefusal::BadId: return "BadId";
    case BoardRefusal::Deleted: return "Deleted";
    case BoardRefusal::BadKeys: return "BadKeys";
    case BoardRefusal::WrongAuthor: return "WrongAuthor";
    case BoardRefusal::BadSignature: return "BadSignature";
    case BoardRefusal::Expired: return "Expired";
    case BoardRefusal::TooLongLived: return "TooLongLived";
    case BoardRefusal::FromTheFuture: return "FromTheFuture";
    case BoardRefusal::TextTooLong: return "TextTooLong";
    case BoardRefusal::BadReply: return "BadReply";
    case BoardRefusal::ImageTooLarge: return "ImageTooLarge";
    case BoardRefusal::Blocked: return "Blocked";
    case BoardRefusal::NotKept: return "NotKept";
  }
  return "Unknown";
}

namespace {

// With deferred, every cheap check runs but the signature is left for a later
// record_signature_holds call on the same texts.
enum class SignatureCheck { now, deferred };

// The checks run in a fixed order, and the first failure decides the refusal. The size comes first
// so that an oversized text is never parsed, and the author comes before the costly signature. The
// time checks follow: with now = 1000, an exp of 1000 is Expired, and a ts beyond now +
// kMaxClockAhead is FromTheFuture.
std::variant<VerifiedRecord, BoardRefusal> check_record(std::string_view post, std::string_view sig, std::int64_t now,
                                                        SignatureCheck check) {
  // Bounded before parsing, from the bytes alone.
  if (utf16_len(post) > kMaxPostUnits) return BoardRefusal::TooLong;
  auto parsed = board_text::read_object(post);
  if (!parsed) return BoardRefusal::NotJson;
  const OrderedJson& o = *parsed;

  std::string id = json_str(o, "id");
  if (!is_board_id(id)) return BoardRefusal::BadId;
  std::string a = json_str(o, "a");
  auto x = read_key(o, "x");
  if (!x) return BoardRefusal::BadKeys;
  auto s = read_key(o, "s");
  if (!s) return BoardRefusal::BadKeys;
  // The claimed author must equal the peer id derived from both keys, so a poster cannot present
  // its own keys under another author's id.
  if (peer_id_text(peer_id_of(ByteView(*x), *s)) != a) return BoardRefusal::WrongAuthor;
  auto der = base64_decode(sig, board_decoder);
  // In deferred mode the signature must still decode, but it is not verified.
  if (!der || (check == SignatureCheck::now && !verify_signature(*s, post, *der))) return BoardRefusal::BadSignature;

  std::int64_t ts = json_i64(o, "ts");
  std::int64_t exp = json_i64(o, "exp");
  if (now >= exp) return BoardRefusal::Expired;
  // Saturating subtraction keeps an extreme ts or exp from overflowing into a small life.
  if (saturating_sub(exp, ts) > kMaxRecordLife) return BoardRefusal::TooLongLived;
  if (ts > saturating_add(now, kMaxClockAhead)) return BoardRefusal::FromTheFuture;
  if (utf16_len(json_str(o, "t")) > kMaxBoardTextUnits) return BoardRefusal::TextTooLong;
  std::string re = json_str(o, "re");
  // The default of -9 lies outside -1..3, so an answer without "ch" is refused as BadReply; for a
  // plain post ch is ignored.
  std::int32_t ch = json_i32(o, "ch", -9);
  if (!re.empty() && (!is_board_id(re) || ch < -1 || ch > 3)) return BoardRefusal::BadReply;
  if (utf16_len(json_str(o, "im")) > kMaxBoardImageUnits) return BoardRefusal::ImageTooLarge;

  // A non-empty "re" makes the record an answer, with no post fields read; otherwise it is a post.
  if (!re.empty()) {
    return VerifiedRecord(VerifiedAnswer{std::move(id), std::move(a), std::move(*x), std::move(*s), std::move(re), ch,
                                         ts, exp});
  }
  return VerifiedRecord(
      VerifiedPost{std::move(id), std::move(a), std::move(*x), std::move(*s), ts, exp, board_text::read_post_fields(o)});
}

}  // namespace

std::variant<VerifiedRecord, BoardRefusal> verify_record(std::string_view post, std::string_view sig,
                                                         std::int64_t now) {
  return check_record(post, sig, now, SignatureCheck::now);
}

std::variant<VerifiedRecord, BoardRefusal> verify_record_unsigned(std::string_view post, std::string_view sig,
                                                                  std::int64_t now) {
  return check_record(post, sig, now, SignatureCheck::deferred);
}

// The key used is the "s" kept in the verified record, so post and sig must be the texts it was
// checked from.
bool record_signature_holds(const VerifiedRecord& record, std::string_view post, std::string_view sig) {
  const Bytes& key = std::visit([](const auto& v) -> const Bytes& { return v.s; }, record);
  auto der = base64_decode(sig, board_decoder);
  return der && verify_signature(key, post, *der);
}

// The record travels as an object with the post text under "p" and the signature under "g".
WireRec wire_record_text(std::string_view post, std::string_view sig) {
  OrderedJson wire = OrderedJson::object();
  wire["p"] = std::string(post);
  wire["g"] = std::string(sig);
  return json_dump(wire);
}

}  // namespace sorvane
