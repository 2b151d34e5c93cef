// Until the chat kinds are built, an opened mesh message goes nowhere: the
// intake has done its checks, and the message is dropped.
#include "sorvane/app/messenger/intake.h"

namespace sorvane {

Task<void> handle_message(Messenger&, Peer, WireMessage) { co_return; }

}  // namespace sorvane
