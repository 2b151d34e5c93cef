#include "sorvane/app/tasks/setup.h"

#include <filesystem>
#include <system_error>

#include "sorvane/platform/shell_paths.h"

namespace sorvane {

std::optional<std::string> setup(AppHandle& app) {
  DataDir dir = data_dir(app);
  std::error_code ec;
  std::filesystem::create_directories(dir.path.empty() ? "." : dir.path, ec);
  if (ec) return "cannot create the data folder " + dir.path + ": " + ec.message();
  // Next: identity, store, application state (app.manage), background tasks, focus listener.
  return std::nullopt;
}

}  // namespace sorvane
