#pragma once
#include <filesystem>

namespace sorvane {

// Whether this machine has a graphics device the window may draw with: a
// render node under `dri` (normally /dev/dri) that this user can open. Without
// one, OpenGL is Mesa's software rasteriser, which costs the web view more to
// start and to animate with than WebKit's own drawing on the processor.
bool has_usable_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace sorvane
