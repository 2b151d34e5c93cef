/*
 * Converts group cards between JSON text and GroupCard using one-letter keys: g group key, n name,
 * e emoji, c colour, a admin, v version, and m members, each with i, x, s, n, e and c. Reading
 * validates as it goes. A bad group key rejects the whole card, while a bad member is dropped on
 * its own. The file also maps between a bare group key and its "g:"-prefixed id, builds
 * acknowledgement keys and gives the next version without overflow.
 */
#include "sorvane/app/messenger/group_card.h"

#include <limits>

#include "sorvane/app/messenger/wire_message.h"
#include "sorvane/core/base64.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

namespace {

std::string str_of(const OrderedJson& object, std::string_view key) { return json_str_or_empty(object, key); }

// A missing key and a non-integer value both read as 0.
std::int64_t int_of(const OrderedJson& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end()) return 0;
  return json_integer(*it).value_or(0);
}

std::optional<CardMember> read_member(const OrderedJson& entry, std::string_view own_id) {
  CardMember member;
  member.id = str_of(entry, "i");
  // The own entry is accepted by its id alone: its key, name and colour are not read, and only own
  // is set.
  if (member.id == own_id) {
    member.own = true;
    return member;
  }
  auto x = base64_decode(str_of(entry, "x"));
  auto s = base64_decode(str_of(entry, "s"));
  // Any other member needs a 32-byte key, a decodable spki and an id equal to the one derived from
  // those two; any mismatch drops that member.
  if (!x || !s || x->size() != 32) return std::nullopt;
  if (peer_id_text(peer_id_of(ByteView(*x), ByteView(*s))) != member.id) return std::nullopt;
  member.x = std::move(*x);
  member.spki = std::move(*s);
  member.color = int_of(entry, "c");
  member.name = clip_chars(str_of(entry, "n"), kMemberNameChars);
  member.emoji = clip_chars(str_of(entry, "e"), kMemberEmojiChars);
  return member;
}

}  // namespace

std::optional<GroupCard> read_group_card(std::string_view body, std::string_view own_id) {
  auto object = parse_json_object(body);
  if (!object) return std::nullopt;
  GroupCard card;
  card.g = str_of(*object, "g");
  // A group key that is not 16 lowercase hex characters rejects the whole card.
  if (!is_lower_hex(card.g, 16)) return std::nullopt;
  // The name is trimmed before it is clipped; the emoji is only clipped.
  card.name = clip_chars(trim_unicode(str_of(*object, "n")), kGroupNameChars);
  card.emoji = clip_chars(str_of(*object, "e"), kGroupEmojiChars);
  card.color = int_of(*object, "c");
  card.admin = str_of(*object, "a");
  card.ver = int_of(*object, "v");
  auto m = object->find("m");
  if (m != object->end() && m->is_array()) {
    std::size_t looked = 0;
    for (const auto& entry : *m) {
      // At most kGroupMemberLimit entries are looked at, counting skipped non-objects and rejected
      // members, so a card can end up with fewer members than the limit.
      if (looked++ == kGroupMemberLimit) break;
      if (!entry.is_object()) continue;
      if (auto member = read_member(entry, own_id)) card.members.push_back(std::move(*member));
    }
  }
  return card;
}

// Every member is written with all its fields, the own entry included.
std::string write_group_card(const GroupCard& card) {
  OrderedJson members = OrderedJson::array();
  for (const auto& member : card.members) {
    OrderedJson entry;
    entry["i"] = member.id;
    entry["x"] = base64_encode(member.x);
    entry["s"] = base64_encode(member.spki);
    entry["n"] = member.name;
    entry["e"] = member.emoji;
    entry["c"] = member.color;
    members.push_back(std::move(entry));
  }
  OrderedJson out;
  out["g"] = card.g;
  out["n"] = card.name;
  out["e"] = card.emoji;
  out["c"] = card.color;
  out["a"] = card.admin;
  out["v"] = card.ver;
  out["m"] = std::move(members);
  return json_dump(out);
}

// The key is clipped to 16 characters before the prefix is added, so a 20-character key keeps only
// its first 16.
std::string group_id_of_key(std::string_view key) { return "g:" + clip_chars(key, 16); }

std::string group_key_of(std::string_view group_id) {
  while (group_id.size() >= 2 && group_id.substr(0, 2) == "g:") group_id.remove_prefix(2);
  return std::string(group_id);
}

std::string card_ack_key(std::string_view group_id, std::int64_t ver) {
  // For group "g:ab" at version 3 this gives "card:g:ab:3".
  return "card:" + std::string(group_id) + ":" + std::to_string(ver);
}

std::optional<std::int64_t> next_version(std::int64_t ver) {
  // No version can follow INT64_MAX, so none is returned instead of overflowing.
  if (ver == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  return ver + 1;
}

}  // namespace sorvane
