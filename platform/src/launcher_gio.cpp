/*
 * Opens a URI with the desktop's default handler through GIO, answering none on success, or else
 * the error text, with a fixed text when GIO gives no message.
 */
#include <gio/gio.h>

#include "sorvane/platform/launcher.h"

namespace sorvane {

namespace {

class GioLauncher final : public Launcher {
 public:
  std::optional<std::string> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
    std::string text = error != nullptr && error->message != nullptr ? error->message : "Could not open the file";
    if (error != nullptr) g_error_free(error);
    return text;
  }
};

}  // namespace

std::shared_ptr<Launcher> desktop_launcher() { return std::make_shared<GioLauncher>(); }

}  // namespace sorvane
