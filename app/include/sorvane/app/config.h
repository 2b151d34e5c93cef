#pragma once
// The fixed configuration the program is built with.
#include <string_view>

#include "sorvane/platform/shell.h"

namespace sorvane {

inline constexpr std::string_view kProductName = "Sorvane";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "com.k47.sorvane.desktop";
inline constexpr std::string_view kPackageName = "sorvane-desktop";
inline constexpr std::string_view kPackageDescription = "Sorvane for laptops: chat with people around you over Bluetooth";

inline constexpr std::string_view kMediaScheme = "sormedia";

// Custom schemes appear as "<scheme>://localhost" in this web view. The page
// plays voice notes by fetching them from the media scheme into blob: URLs,
// so the media scheme is a connect source and blob: a media source.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; "
    "img-src 'self' data: sormedia: sormedia://localhost; "
    "media-src sormedia: sormedia://localhost blob:; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; "
    "script-src 'self'; "
    "connect-src ipc: ipc://localhost sormedia: sormedia://localhost";

// The application context: configuration, embedded front end and the window.
inline ShellConfig app_config(const AssetTable& assets) {
  ShellConfig c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  c.window.label = "main";
  c.window.page = "index.html";
  c.window.title = std::string(kProductName);
  c.window.width = 1120;
  c.window.height = 760;
  c.window.min_width = 760;
  c.window.min_height = 560;
  c.window.zoom_shortcuts = false;
  c.window.private_browsing = false;
  // The page's canvas colours (ui/app.css), shown from the window's first frame.
  c.window.background = "#EDEEF1";
  c.window.background_dark = "#0C0D10";
  c.content_security_policy = std::string(kContentSecurityPolicy);
  c.assets = &assets;
  return c;
}

}  // namespace sorvane
