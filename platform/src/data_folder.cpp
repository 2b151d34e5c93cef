/*
 * Works out the application's data folder: a set override variable wins, otherwise the XDG data
 * home or HOME/.local/share, followed by the identifier. data_dir reads the real environment and
 * ends the process when neither location is known.
 */
#include "sorvane/platform/data_folder.h"

#include <cstdio>
#include <cstdlib>

namespace sorvane {

std::optional<std::string> app_data_folder(const char* xdg_data_home, const char* home, std::string_view identifier) {
  // An empty XDG_DATA_HOME counts as unset, as the base-directory rules say.
  if (xdg_data_home && *xdg_data_home) return std::string(xdg_data_home) + "/" + std::string(identifier);
  // For example, with XDG_DATA_HOME unset and HOME=/h, identifier app gives /h/.local/share/app.
  if (home && *home) return std::string(home) + "/.local/share/" + std::string(identifier);
  return std::nullopt;
}

std::optional<DataDir> resolve_data_dir(const char* sorvane_data_dir, const char* xdg_data_home, const char* home,
                                        std::string_view identifier) {
  // Any non-null override is used as it stands, even an empty one, unlike XDG_DATA_HOME and HOME.
  if (sorvane_data_dir) return DataDir{sorvane_data_dir, false};
  auto folder = app_data_folder(xdg_data_home, home, identifier);
  if (!folder) return std::nullopt;
  return DataDir{*folder, true};
}

DataDir data_dir(std::string_view identifier) {
  auto d = resolve_data_dir(std::getenv(kDataDirVariable), std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                            identifier);
  if (!d) {
    std::fprintf(stderr, "no app data folder: neither XDG_DATA_HOME nor HOME is set\n");
    std::exit(1);
  }
  return *d;
}

}  // namespace sorvane
