#pragma once
// The queries of the window's message actions that the shared store does not
// already hold: removing one message for this installation alone. Plain
// functions over the one connection; the caller holds the store lock (see
// store.h).
#include <string_view>

#include "sorvane/app/store/store_db.h"
#include "sorvane/core/result.h"

namespace sorvane {

// Removes the message row with this id; an id without a row changes nothing.
Result<void> delete_message(Db& db, std::string_view id);

}  // namespace sorvane
