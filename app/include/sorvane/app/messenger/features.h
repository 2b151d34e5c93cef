#pragma once
// The implementations the application state uses for messaging and each
// feature module, chosen once at set-up.
#include <memory>

#include "sorvane/app/messenger/feature_badges.h"
#include "sorvane/app/messenger/feature_board.h"
#include "sorvane/app/messenger/feature_extras.h"
#include "sorvane/app/messenger/feature_games.h"
#include "sorvane/app/messenger/feature_media.h"
#include "sorvane/app/messenger/messaging.h"

namespace sorvane {

struct Features {
  // None: the set-up puts the application's messaging layer (MeshMessaging) here.
  std::shared_ptr<Messaging> messaging;
  std::shared_ptr<MediaFeature> media = std::make_shared<MediaFeature>();
  std::shared_ptr<GamesFeature> games = std::make_shared<GamesFeature>();
  // None: the set-up puts the board module (BoardNet) here.
  std::shared_ptr<BoardFeature> board;
  // None: the set-up puts the badge module (Badges, with the pinned root) here.
  std::shared_ptr<BadgesFeature> badges;
  // None: the set-up puts the extras module (Extras) here.
  std::shared_ptr<ExtrasFeature> extras;
};

}  // namespace sorvane
