#pragma once
// The main window's size, place and maximised state, handed from a program
// that restarts itself (after an erase) to the new process through one
// environment variable, so the window comes back where the user left it.
// The erased data folder is no place for it, and the variable is read once at
// start and removed, so neither a later start nor a launched program sees it.
//
// Pure text handling; `take_restart_geometry` touches the environment and is
// called on the main thread before any other thread starts. The restart
// passes a new environment to exec instead of changing its own, which the
// threads still running then might read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

inline constexpr const char* kRestartWindowEnv = "SORVANE_RESTART_WINDOW";

// Bounds a handed-over value must keep: anything else is not a window this
// program drew, and the window opens at its default size and place.
inline constexpr int kWindowSideMin = 100;
inline constexpr int kWindowSideMax = 16384;
inline constexpr int kWindowPlaceMax = 16384;  // |x| and |y|

struct WindowGeometry {
  int width = 0, height = 0;  // logical pixels, of the window while not maximised
  bool maximized = false;
  // Where the window was, on displays that let a client say so (X11);
  // Wayland tells a client no place, so there it is left out.
  std::optional<int> x, y;

  bool operator==(const WindowGeometry&) const = default;
};

// "<width>,<height>,<0|1>" with ",<x>,<y>" when the place is known.
std::string format_window_geometry(const WindowGeometry& g);

// The geometry of a text `format_window_geometry` wrote; none for anything
// else: other forms, signs, blanks or leading zeros, values out of bounds.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);

// The environment for the restarted program: every entry of `env` (a
// null-ended list of "NAME=value" texts) but kRestartWindowEnv, then
// kRestartWindowEnv with `g` when there is one.
std::vector<std::string> restart_environment(char* const* env, const std::optional<WindowGeometry>& g);

// Reads and removes kRestartWindowEnv; the geometry when it held a valid one.
std::optional<WindowGeometry> take_restart_geometry();

}  // namespace sorvane
