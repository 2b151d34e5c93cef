#pragma once
// The set-up sequence: runs once on the main thread when the window loop
// starts. Today it only makes the data folder; the identity, the store, the
// application state and the background tasks it starts join it here.
#include <optional>
#include <string>

#include "sorvane/platform/shell.h"

namespace sorvane {

// An error text stops the program.
std::optional<std::string> setup(AppHandle& app);

}  // namespace sorvane
