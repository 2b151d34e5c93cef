// The messaging layer the application runs; each concern's overrides live
// beside that concern (sending.cpp, ...), this file only ties them in.
#include "sorvane/app/messenger/mesh_messaging.h"

#include "sorvane/app/messenger/messenger.h"
#include "sorvane/app/messenger/sending.h"

namespace sorvane {

Task<void> MeshMessaging::tick(Messenger& m) {
  co_await m.features.media->tick(m);
  co_await games_tick(m);
  // Received board records reach board.json here, and expired ones go.
  co_await m.features.board->tick(m);
  // Open badge challenges are forgotten after a minute.
  badges_tick(m);
  co_await m.features.extras->tick(m);
}

Task<void> MeshMessaging::transmit_message(Messenger& m, std::string convo, Message row, std::int64_t timer) {
  co_await sorvane::transmit_message(m, std::move(convo), std::move(row), timer);
}

}  // namespace sorvane
