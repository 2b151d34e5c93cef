// The defaults of every feature holder: what the application does before
// the feature is built.
#include <algorithm>

#include "sorvane/app/messenger/features.h"
#include "sorvane/app/messenger/messenger.h"

namespace sorvane {

namespace {

// The stored peers for a section asked for alone; the store lock is released
// before the section takes its own.
PeerMap stored_peers_now(Messenger& m) {
  auto db = db_lock(m);
  return stored_peers(*db);
}

}  // namespace

// Any action name that a feature does not handle becomes an error answer that names it.
Task<ExtAnswer> FeatureModule::action(Messenger&, std::string name, OrderedJson) {
  co_return Error{"unknown action " + name};
}

// ---- media

TransferActions MediaFeature::accept_chunk(TransferStore&, std::uint64_t, ByteView, std::uint64_t) { return {}; }
// Until the feature is built, no file counts as ready, sends report false, and the coroutine hooks
// finish at once.
bool MediaFeature::media_file_ready(const std::filesystem::path&, std::string_view) { return false; }
Task<void> MediaFeature::step(Messenger&, TransferActions) { co_return; }
Task<bool> MediaFeature::send_media_message(Messenger&, Message, std::string) { co_return false; }
Task<void> MediaFeature::send_file_done(Messenger&, std::string, std::string) { co_return; }
Task<void> MediaFeature::deliver(Messenger&, std::string, Message) { co_return; }
Task<void> MediaFeature::on_file_message(Messenger&, Peer, std::string, OrderedJson) { co_return; }
Task<void> MediaFeature::on_transfer_reply(Messenger&, Peer, OrderedJson) { co_return; }
void MediaFeature::forget(Messenger&, std::string) {}
Task<void> MediaFeature::tick(Messenger&) { co_return; }

void release_in_hand(MediaState& state, const std::string& fid) {
  // The id moves to released only if it was actually in hand; an unknown fid leaves both sets
  // untouched.
  if (state.in_hand.erase(fid) > 0) state.released.insert(fid);
}
// Media requests get status 503 with empty remaining parts.
MediaResponse MediaFeature::serve(Messenger&, const MediaRequest&) { return MediaResponse{503, {}, {}}; }
OrderedJson MediaFeature::snapshot(Messenger&) { return nullptr; }

// ---- games

GameStores empty_game_stores(const std::string& own_id) {
  // The chess and imposter stores know only the own id; table games load with no saved text.
  GameStores stores;
  stores.chess.own_id = own_id;
  stores.table = load_table_games(own_id, std::nullopt);
  // The text copies are taken from the freshly built table and solo stores, so they start in step
  // with them.
  stores.table_text = stores.table.text;
  stores.imposter.own_id = own_id;
  stores.solo_text = solo_matches_json(stores.solo);
  return stores;
}

void GamesFeature::load(Messenger& m, GamesState& state) { state.stores = empty_game_stores(own_id_text(m)); }

void GamesFeature::card_tags(OrderedJson& fields) { insert_game_tags(fields); }
Task<void> GamesFeature::receive(Messenger&, std::string, std::string, std::string, std::string, GameMessageRows) {
  co_return;
}
Task<void> GamesFeature::sweep(Messenger&, std::optional<std::string>) { co_return; }

Task<void> games_tick(Messenger& m) {
  // The sweep runs only if none has run yet or at least kGamesSweepEvery has passed. A recorded
  // time later than now also skips, because the gap check would otherwise see a negative span.
  const Instant now = m.time->now();
  {
    auto games = m.games.lock();
    auto& last = games->last_games_sweep;
    if (last && (*last > now || now - *last < kGamesSweepEvery)) co_return;
    // The mark is set under the games lock before sweeping, so a tick that arrives during the
    // sweep sees it and skips.
    last = now;
  }
  // The games lock is released at the end of the block above, before the sweep is awaited.
  co_await m.features.games->sweep(m, std::nullopt);
}
// The empty view: nothing waiting and no error.
OrderedJson GamesFeature::snapshot(Messenger&, const PeerMap&) { return OrderedJson{{"waiting", 0}, {"error", nullptr}}; }
// The stored peers are read with the store lock already released, as the helper above requires.
OrderedJson GamesFeature::snapshot(Messenger& m) { return snapshot(m, stored_peers_now(m)); }

// ---- board

std::vector<std::string> BoardFeature::live_record_ids(const BoardState&, std::int64_t) { return {}; }
Task<void> BoardFeature::receive(Messenger&, std::string, OrderedJson) { co_return; }
Task<void> BoardFeature::tick(Messenger&) { co_return; }
OrderedJson BoardFeature::snapshot(Messenger&, const PeerMap&) { return OrderedJson{{"posts", OrderedJson::array()}}; }
OrderedJson BoardFeature::snapshot(Messenger& m) { return snapshot(m, stored_peers_now(m)); }

// ---- badges

void BadgesFeature::load(Messenger&, BadgeState&) {}
CredentialCheck BadgesFeature::verify_credential(const BadgeState&, std::string_view, ByteView, const RevokedSet&,
                                                 std::int64_t) {
  return CredentialCheck{};
}
Task<void> BadgesFeature::receive(Messenger&, Peer, OrderedJson) { co_return; }

void BadgesFeature::store_official(Messenger& m, std::string peer, std::optional<std::string> bundle) {
  auto db = db_lock(m);
  // With a bundle the peer's row is inserted or replaced; without one it is deleted, so a nullopt
  // bundle withdraws the peer.
  Stmt stmt = bundle ? db->prepare("INSERT OR REPLACE INTO officials(peer,bundle) VALUES(?1,?2)")
                     : db->prepare("DELETE FROM officials WHERE peer=?1");
  // A failed prepare or bind returns quietly, and the step's result is ignored as well.
  if (!stmt || !stmt.bind_text(1, peer) || (bundle && !stmt.bind_text(2, *bundle))) return;
  (void)stmt.step();
}

std::vector<std::string> crl_texts(const InstalledLists& lists) {
  std::vector<std::string> out;
  out.reserve(lists.size());
  // One text for each installed list, in the map's iteration order; the labels are dropped.
  for (const auto& [label, list] : lists) out.push_back(list.text);
  return out;
}
void prune_challenges(BadgeState& state, Instant now) {
  // An entry goes once kChallengeLifetime has passed since it was sent. One stamped after now is
  // kept, since now >= sent fails.
  std::erase_if(state.pending,
                [now](const auto& e) { return now >= e.second.sent && now - e.second.sent >= kChallengeLifetime; });
}

void prune_offers(BadgeState& state, Instant now) {
  // Same rule as prune_challenges, with kOfferLifetime measured from the offer's time.
  std::erase_if(state.offered, [now](const auto& e) { return now >= e.second.at && now - e.second.at >= kOfferLifetime; });
}

void badges_tick(Messenger& m) {
  const Instant now = m.time->now();
  // The badge state stays locked across both prunes, which use the same now.
  auto badges = badges_state(m);
  prune_challenges(*badges, now);
  prune_offers(*badges, now);
}

OrderedJson BadgesFeature::snapshot(Messenger&) {
  return OrderedJson{{"mine", nullptr}, {"officials", OrderedJson::object()}, {"lists", 0}};
}

// ---- extras

bool ExtrasFeature::find_live(const ExtrasState&, std::int64_t) { return false; }
Task<void> ExtrasFeature::receive(Messenger&, Peer, OrderedJson) { co_return; }
Task<void> ExtrasFeature::tick(Messenger&) { co_return; }

std::int64_t people_met(const PeerMap& stored) {
  return std::count_if(stored.begin(), stored.end(), [](const auto& entry) {
    // Group rows (ids starting "g:") are not people, and only rows with a 32-byte key count; two
    // keyed peers plus one group give 2.
    return !entry.first.starts_with("g:") && entry.second.pub.size() == 32;
  });
}

OrderedJson ExtrasFeature::snapshot(Messenger&, const PeerMap& stored) {
  // Only "met" is computed here; the other fields are fixed empty values.
  return OrderedJson{{"finds", OrderedJson::object()},
                     {"crossed", OrderedJson::object()},
                     {"met", people_met(stored)},
                     {"carrying", 0}};
}
OrderedJson ExtrasFeature::snapshot(Messenger& m) { return snapshot(m, stored_peers_now(m)); }

}  // namespace sorvane
