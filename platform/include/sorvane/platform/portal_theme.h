#pragma once
// GTK 3 never asks the desktop portal whether the user chose a light or a
// dark look, so the window (and the web view's prefers-color-scheme) would
// stay light under a dark desktop. PortalTheme reads the portal setting
// org.freedesktop.appearance color-scheme, follows its SettingChanged signal,
// and hands each value on. Without a portal nothing is handed on and GTK's
// own default stays.
//
// Threads: create, use and destroy it on the thread whose thread-default main
// context runs the callbacks (the main thread in the program).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace sorvane {

// The setting's value as the portal sends it (possibly wrapped in variants):
// 1 is "prefer dark"; 0 (no preference) and 2 (prefer light) are light.
// Nothing when the value is not a 32-bit unsigned number.
std::optional<bool> portal_prefers_dark(GVariant* value);

class PortalTheme {
 public:
  using Apply = std::function<void(bool dark)>;
  // `bus` null: the session bus, reached without blocking.
  PortalTheme(GDBusConnection* bus, Apply apply);
  ~PortalTheme();
  PortalTheme(const PortalTheme&) = delete;
  PortalTheme& operator=(const PortalTheme&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The window's choice: GTK's gtk-application-prefer-dark-theme follows the portal.
std::unique_ptr<PortalTheme> follow_portal_theme_in_gtk();

}  // namespace sorvane
