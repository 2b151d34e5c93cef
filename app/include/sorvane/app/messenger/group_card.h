#pragma once
// The group card: the body of a "gu" message, in which a group's admin
// tells the members who is in the group, who the admin is and at which
// version. Reading a received card and writing an own one; the keys of each
// member travel with it, so a receiver can check every member's id against
// the keys it is derived from.
//
// Pure functions of their arguments; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvane/core/bytes.h"

namespace sorvane {

inline constexpr std::size_t kGroupMemberLimit = 32;
inline constexpr std::size_t kGroupNameChars = 40;
inline constexpr std::size_t kGroupEmojiChars = 8;
inline constexpr std::size_t kMemberNameChars = 32;
inline constexpr std::size_t kMemberEmojiChars = 8;
inline constexpr std::string_view kDefaultGroupName = "Group";
inline constexpr std::string_view kDefaultGroupEmoji = "\U0001F465";

// One member entry of a card.
struct CardMember {
  std::string id;  // 16 lower-case hexadecimal digits
  bool own = false;  // the reader's own id: no keys were looked at
  Bytes x;           // X25519 public key, 32 bytes (empty for the own entry)
  Bytes spki;        // P-256 key as SubjectPublicKeyInfo (empty for the own entry)
  std::string name;
  std::string emoji;
  std::int64_t color = 0;

  bool operator==(const CardMember&) const = default;
};

struct GroupCard {
  std::string g;          // the group id without "g:"
  std::string name;       // received: trimmed and clipped, possibly empty
  std::string emoji;      // received: clipped, possibly empty
  std::int64_t color = 0;
  std::string admin;
  std::int64_t ver = 0;   // received: 0 when missing or no 64-bit integer
  std::vector<CardMember> members;

  bool operator==(const GroupCard&) const = default;
};

// Reads a received card. None when the text is no JSON object or `g` is not
// 16 characters 0-9a-f. Of `m` only the first 32 entries are looked at
// (entries that are no object count too); an entry is kept when its `i` is
// own_id, or when `x` and `s` are strict standard base64, `x` is 32 bytes and
// the id derived from them is `i`. Repeated ids stay.
std::optional<GroupCard> read_group_card(std::string_view body, std::string_view own_id);

// The compact card text of an own card, keys in their fixed order; each
// member's x and s written as standard base64.
std::string write_group_card(const GroupCard& card);

// "g:" and the first 16 characters of a received group key (of "gl" and "gua").
std::string group_id_of_key(std::string_view key);
// The group id without every leading "g:".
std::string group_key_of(std::string_view group_id);
// The group_acks key of a card version: "card:{group id}:{version}".
std::string card_ack_key(std::string_view group_id, std::int64_t ver);
// ver + 1, none when that does not fit in 64 bits.
std::optional<std::int64_t> next_version(std::int64_t ver);

}  // namespace sorvane
