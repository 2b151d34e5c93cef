// The defaults of every feature holder: what the application does before
// the feature is built.
#include "sorvane/app/messenger/features.h"
#include "sorvane/app/messenger/messenger.h"

namespace sorvane {

Task<ExtAnswer> FeatureModule::action(Messenger&, std::string name, OrderedJson) {
  co_return Error{"unknown action " + name};
}

// ---- media

Task<void> MediaFeature::step(Messenger&, TransferActions) { co_return; }
Task<bool> MediaFeature::send_media_message(Messenger&, Message, std::string) { co_return false; }
Task<void> MediaFeature::send_file_done(Messenger&, std::string, std::string) { co_return; }
Task<void> MediaFeature::deliver(Messenger&, std::string, Message) { co_return; }
void MediaFeature::forget(Messenger&, std::string) {}
MediaResponse MediaFeature::serve(Messenger&, const MediaRequest&) { return MediaResponse{503, {}, {}}; }
OrderedJson MediaFeature::snapshot(Messenger&) {
  return OrderedJson{{"progress", OrderedJson::object()}, {"done", OrderedJson::array()}, {"gone", OrderedJson::array()}};
}

// ---- games

void GamesFeature::load(Messenger&, GamesState&) {}
void GamesFeature::card_tags(OrderedJson&) {}
Task<void> GamesFeature::receive(Messenger&, std::string, std::string, std::string, std::string) { co_return; }
Task<void> GamesFeature::sweep(Messenger&, std::optional<std::string>) { co_return; }
OrderedJson GamesFeature::snapshot(Messenger&) { return OrderedJson{{"waiting", 0}, {"error", nullptr}}; }

// ---- board

OrderedJson BoardFeature::snapshot(Messenger&) { return OrderedJson{{"posts", OrderedJson::array()}}; }

// ---- badges

void BadgesFeature::load(Messenger&, BadgeState&) {}
Task<void> BadgesFeature::on_peer_card(Messenger&, Identity) { co_return; }
OrderedJson BadgesFeature::snapshot(Messenger&) {
  return OrderedJson{{"mine", nullptr}, {"officials", OrderedJson::object()}, {"lists", 0}};
}

// ---- extras

OrderedJson ExtrasFeature::snapshot(Messenger&) {
  return OrderedJson{{"finds", OrderedJson::object()}, {"crossed", OrderedJson::object()}, {"met", 0}, {"carrying", 0}};
}

}  // namespace sorvane
