#pragma once
// Shared by the extras' source files; not part of the module's interface.
#include <string>

#include "sorvane/app/messenger/feature.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/task.h"

namespace sorvane {

// The window's find actions.
Task<ExtAnswer> find_ask(Messenger& m, std::string id);
Task<ExtAnswer> find_answer(Messenger& m, std::string id, bool allow, std::string note);
Task<ExtAnswer> find_stop(Messenger& m, std::string id);

// The received kinds.
void receive_find(Messenger& m, const Peer& sender, const OrderedJson& message);
void receive_findok(Messenger& m, const Peer& sender, const OrderedJson& message);
void receive_findno(Messenger& m, const Peer& sender, const OrderedJson& message);
void receive_findend(Messenger& m, const Peer& sender);
void receive_carry(Messenger& m, const Peer& sender, const OrderedJson& message);

// Whether a step last run at `last` is due at `now`: more than `gap` ms
// later, or the clock now reads before `last` (it was set back).
inline bool due(std::int64_t last, std::int64_t now, std::int64_t gap) { return last > now || now - last > gap; }

}  // namespace sorvane
