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
  std::shared_ptr<Messaging> messaging = std::make_shared<Messaging>();
  std::shared_ptr<MediaFeature> media = std::make_shared<MediaFeature>();
  std::shared_ptr<GamesFeature> games = std::make_shared<GamesFeature>();
  std::shared_ptr<BoardFeature> board = std::make_shared<BoardFeature>();
  std::shared_ptr<BadgesFeature> badges = std::make_shared<BadgesFeature>();
  std::shared_ptr<ExtrasFeature> extras = std::make_shared<ExtrasFeature>();
};

}  // namespace sorvane
