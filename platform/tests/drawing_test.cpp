/*
 * Checks that has_usable_render_node accepts a folder only when an entry named renderD128 is a
 * device link, here a symlink to /dev/null. Each case builds its contents in a fresh temporary
 * folder, which is removed after the case.
 */
#include "sorvane/platform/drawing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the trailing X characters of the writable array in place, giving a new,
// uniquely named folder for each case.
struct Folder {
  fs::path path;
  Folder() {
    char tmpl[] = "/tmp/sorvane-dri-XXXXXX";
    path = mkdtemp(tmpl);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor, as when
  // the folder was already removed.
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

TEST(Drawing, OnlyADeviceNodeNamedAsARenderNodeCounts) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path&);
    bool usable;
  };
  const Case cases[] = {
      {"no folder", [](const fs::path& d) { fs::remove(d); }, false},
      {"an empty folder", [](const fs::path&) {}, false},
      {"only a display node", [](const fs::path& d) { fs::create_symlink("/dev/null", d / "card0"); }, false},
      {"a plain file named as a render node", [](const fs::path& d) { std::ofstream(d / "renderD128") << "x"; },
       false},
      {"a device named as a render node",
       [](const fs::path& d) {
         // Unlike the plain-file case, the render-node name here points at a device, and only this
         // layout is usable.
         fs::create_symlink("/dev/null", d / "card0");
         fs::create_symlink("/dev/null", d / "renderD128");
       },
       true},
  };
  for (const auto& c : cases) {
    Folder f;
    c.plant(f.path);
    EXPECT_EQ(sorvane::has_usable_render_node(f.path), c.usable) << c.what;
  }
}
