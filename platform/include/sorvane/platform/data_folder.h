#pragma once
// The data folder: SORVANE_DATA_DIR when set (any value, the empty one too,
// taken unchanged), else the per-user application-data folder named after
// the application's identifier. Nothing here creates the folder.
#include <optional>
#include <string>
#include <string_view>

namespace sorvane {

inline constexpr const char* kDataDirVariable = "SORVANE_DATA_DIR";

struct DataDir {
  std::string path;
  bool is_default = false;  // the application-data folder, not the variable
};

// The per-user application-data folder for an identifier:
// $XDG_DATA_HOME/<id>, else $HOME/.local/share/<id>; none when neither is known.
std::optional<std::string> app_data_folder(const char* xdg_data_home, const char* home, std::string_view identifier);

// Pure form of data_dir over explicit environment values (null: unset).
std::optional<DataDir> resolve_data_dir(const char* sorvane_data_dir, const char* xdg_data_home, const char* home,
                                        std::string_view identifier);

// Reads the environment and answers the same folder at every call; stops the
// program with "no app data folder" when the variable is unset and no
// application-data folder is known.
DataDir data_dir(std::string_view identifier);

}  // namespace sorvane
