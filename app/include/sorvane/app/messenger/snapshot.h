#pragma once
// The snapshot: the whole picture the window renders except the open
// conversation, gathered from the running application in one pass and
// written as the answer of the command "snapshot". Fields are in the order
// they are written.
#include <cstdint>
#include <string>
#include <vector>

#include "sorvane/app/messenger/profile.h"
#include "sorvane/app/messenger/records.h"
#include "sorvane/core/json_read.h"

namespace sorvane {

struct Snapshot {
  std::string id;  // the own peer id
  CardFields me;   // the live profile
  bool onboarded = false;  // the profile's name holds more than white space
  std::string radio;       // the link layer's latest status text
  // People around: fewest hops first, then strongest signal (none counts as -100).
  std::vector<NearbyPeer> nearby;
  std::uint64_t mesh_count = 0;  // visible entries of `reachable`
  std::vector<ChatRow> chats;    // pinned first, then newest
  std::uint64_t requests = 0;    // rows of `chats` that are requests
  std::vector<std::string> typing;  // conversation ids with a typing entry
  bool read_receipts = true;
  bool typing_indicator = true;
  bool notifications = true;
  std::string theme = "system";
  bool sticker_tint = false;
  bool carry = true;
  bool crossings = true;
  std::vector<std::string> key;  // six emoji of the own key
  // A sentence to show once (an identity made anew while chats were kept); "" when none.
  std::string notice;
  // The feature modules' sections: media, games, boardnet, badges, extras.
  OrderedJson ext = OrderedJson::object();
};

}  // namespace sorvane
