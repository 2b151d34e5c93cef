/*
 * Finds an app's data directory by passing its configured identifier to the identifier-based
 * overload.
 */
#include "sorvane/platform/shell_paths.h"

namespace sorvane {

DataDir data_dir(const AppHandle& app) { return data_dir(app.config().identifier); }

}  // namespace sorvane
