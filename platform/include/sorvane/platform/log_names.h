#pragma once
// The logger names (targets) of the platform layers.
namespace sorvane {

// The window shell: failed commands and GTK/WebKit troubles.
inline constexpr const char* kDesktopLog = "sorvane_desktop";

}  // namespace sorvane
