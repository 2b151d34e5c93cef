#pragma once
// MeshMessaging: the messaging layer the application runs (the set-up puts
// it in place of the base Messaging). Each concern of messaging overrides the
// operations it builds in a block of its own below; the rest stay the base's.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sorvane/app/messenger/messaging.h"

namespace sorvane {

class MeshMessaging : public Messaging {
 public:
  MeshMessaging() = default;
  ~MeshMessaging() override = default;

  // The 2-second duties; the board's, badges' and extras' passes come after
  // the media and games steps, in that order.
  Task<void> tick(Messenger& m) override;

  // sending
  Task<void> transmit_message(Messenger& m, std::string convo, Message row, std::int64_t timer) override;

  // intake (intake.h)
  Task<void> handle_card(Messenger& m, Identity identity, Bytes card) override;
  Task<void> handle_payload(Messenger& m, BleEvent::Message payload) override;

  // groups (group_resend.h)
  Task<void> resend_group_cards(Messenger& m, std::string peer, bool forced) override;
  Task<void> resend_group_messages(Messenger& m, std::string peer, bool forced) override;

  // reachable (reachable.h)
  Task<void> update_reachable(Messenger& m, std::vector<ReachablePeer> peers) override;
};

}  // namespace sorvane
