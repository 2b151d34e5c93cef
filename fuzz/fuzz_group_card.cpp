// links: sorvane_app_group_card
// The reader of a received group card on arbitrary bytes: the group key, the
// texts within their limits, at most 32 members, each the own id or one whose
// keys derive its id; and a card written again reads back the same.
#include <cstdlib>
#include <string>

#include "sorvane/app/messenger/group_card.h"
#include "sorvane/core/identity.h"
#include "sorvane/core/json_read.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr const char* kOwn = "00000000000000aa";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sorvane;
  auto card = read_group_card(std::string_view(reinterpret_cast<const char*>(data), size), kOwn);
  if (!card) return 0;
  check(is_lower_hex(card->g, 16));
  check(count_scalars(card->name) <= kGroupNameChars && count_scalars(card->emoji) <= kGroupEmojiChars);
  check(card->members.size() <= kGroupMemberLimit);
  for (const auto& member : card->members) {
    if (member.own) {
      check(member.id == kOwn);
      continue;
    }
    check(member.x.size() == 32 && peer_id_text(peer_id_of(ByteView(member.x), ByteView(member.spki))) == member.id);
    check(count_scalars(member.name) <= kMemberNameChars && count_scalars(member.emoji) <= kMemberEmojiChars);
  }
  // Written again (own entries carry no keys, so they are left out), it reads back the same.
  GroupCard others = *card;
  std::erase_if(others.members, [](const CardMember& m) { return m.own; });
  auto again = read_group_card(write_group_card(others), kOwn);
  check(again && again->members == others.members && again->g == others.g && again->ver == others.ver);
  return 0;
}
