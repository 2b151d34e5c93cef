#pragma once
// The data folder of the application the shell runs (see data_folder.h).
#include "sorvane/platform/data_folder.h"
#include "sorvane/platform/shell.h"

namespace sorvane {

// data_dir for the application's identifier.
DataDir data_dir(const AppHandle& app);

}  // namespace sorvane
