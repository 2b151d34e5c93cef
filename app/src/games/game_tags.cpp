/*
 * Decides whether a peer's verified card carries a game tag with the value listed in kGameTags.
 * Each peer's parsed card fields are cached together with the card bytes, so a card is verified
 * again only when those bytes change.
 */
#include "sorvane/app/games/game_tags.h"

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/core/identity.h"

namespace sorvane {

std::string_view game_tag_value(std::string_view key) {
  for (const GameTag& tag : kGameTags)
    if (key == tag.key) return tag.value;
  return {};
}

bool card_has_game_tag(const CardFeatureFields& fields, std::string_view key) {
  auto it = fields.find(std::string(key));
  return it != fields.end() && it->second == game_tag_value(key);
}

std::optional<CardFeatureFields> peer_card_fields(Messenger& m, std::string_view peer_id) {
  std::string card;
  {
    auto db = db_lock(m);
    auto row = get_peer(*db, peer_id);
    if (!row) return std::nullopt;
    card.assign(row->card.begin(), row->card.end());
  }
  auto games = m.games.lock();
  auto it = games->card_cache.find(std::string(peer_id));
  // A cache hit needs the stored card to equal the cached one byte for byte.
  if (it != games->card_cache.end() && it->second.card == card) return it->second.fields;
  std::optional<Identity> verified = verify_card(std::string_view(card));
  CardFieldsEntry& entry = games->card_cache[std::string(peer_id)];
  entry.card = std::move(card);
  // A card that fails verification is cached as having no fields, so it reports no tags until the
  // card changes.
  entry.fields = verified ? verified->extra_tags : CardFeatureFields{};
  return entry.fields;
}

bool peer_has_game_tag(Messenger& m, std::string_view peer_id, std::string_view key) {
  // The own id always counts as tagged.
  if (peer_id == own_id_text(m)) return true;
  auto fields = peer_card_fields(m, peer_id);
  return fields && card_has_game_tag(*fields, key);
}

std::set<std::string> members_with_game_tag(const std::vector<std::string>& members, Messenger& m) {
  std::set<std::string> out;
  for (const std::string& member : members)
    if (peer_has_game_tag(m, member, "gx")) out.insert(member);
  return out;
}

}  // namespace sorvane
