#include "sorvane/testing/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace sorvane {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix, const fs::path& parent) {
  std::string templ = (parent / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder in " + parent.string());
  path_ = templ;
}

TempDir::~TempDir() {
  // A test may have closed the folder to its owner; open it again to remove it.
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

}  // namespace sorvane
