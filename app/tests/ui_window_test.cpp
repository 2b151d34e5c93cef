// The real front end in the real window under a display (run through
// xvfb-run), with the desktop portal faked on a private session bus: the
// page follows the portal's colour scheme at once, without loading again, and
// the window carries the identifier as its program name and class (WM_CLASS).
#include <cairo.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "sorvane/app/config.h"
#include "sorvane/platform/assets.h"
#include "sorvane/platform/shell.h"
#include "sorvane/testing/fake_portal.h"
#include "sorvane/testing/session_bus.h"

using namespace sorvane;
using nlohmann::json;

namespace {

json onboarded_snapshot() {
  return json{{"id", "a1b2c3d4e5f60718"},
              {"me", {{"name", "Ada"}, {"emoji", "🦊"}, {"color", 1}, {"status", ""}, {"gender", ""},
                      {"interests", json::array()}, {"visible", true}}},
              {"onboarded", true},
              {"radio", "Looking for people nearby"},
              {"nearby", json::array()},
              {"mesh_count", 0},
              {"chats", json::array()},
              {"requests", 0},
              {"typing", json::array()},
              {"theme", "system"},
              {"key", json::array()},
              {"ext", {{"games", {{"waiting", 0}, {"error", nullptr}}}}}};
}

// The colour of one pixel of a PNG as 0xRRGGBB, or -1.
long pixel(const std::string& path, int x, int y) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  long px = -1;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS && x < cairo_image_surface_get_width(s) &&
      y < cairo_image_surface_get_height(s)) {
    cairo_surface_flush(s);
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    px = *reinterpret_cast<const uint32_t*>(row + x * 4) & 0xffffff;
  }
  cairo_surface_destroy(s);
  return px;
}

// Runs `step` on the main loop every 100 ms until it answers true.
guint every_100ms(std::function<bool()> step) {
  auto* f = new std::function<bool()>(std::move(step));
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, 100,
      [](gpointer p) -> gboolean { return (*static_cast<std::function<bool()>*>(p))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE; },
      f, [](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
}

}  // namespace

TEST(UiWindow, FollowsThePortalsColourSchemeWithoutLoadingAgain) {
  const std::string* bus = private_session_bus();
  if (!bus) GTEST_SKIP() << "dbus-daemon is not available";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
  FakePortal portal(*bus);
  ASSERT_TRUE(portal.ready());
  portal.set_scheme(2);  // prefer light

  Shell shell(app_config(embedded_ui()));
  ASSERT_EQ(shell.init(), std::nullopt);
  EXPECT_EQ(std::string(g_get_prgname()), kIdentifier);
  EXPECT_EQ(std::string(gdk_get_program_class()), kIdentifier);
  AppHandle& app = shell.handle();

  int snapshots = 0;
  int loads = 0;
  CommandRegistry reg;
  reg.add("snapshot", [&](CommandCall& c) {
    ++snapshots;
    c.responder.resolve(onboarded_snapshot());
  });
  reg.add("about", [](CommandCall& c) { c.responder.resolve(json{{"version", "0.1.0"}, {"os", "linux"}}); });
  shell.set_invoke_handler(reg.handler());
  shell.on_load_finished([&] { ++loads; });

  const std::string base = (std::filesystem::temp_directory_path() / ("sorvane-ui-" + std::to_string(getpid()))).string();
  const std::string light_png = base + "-light.png", dark_png = base + "-dark.png";
  int ticks = 0;
  int snapshots_before_switch = -1;
  enum { waiting, shot_light, switched, done } phase = waiting;
  bool finished = false;
  const guint stepper = every_100ms([&]() -> bool {
    ++ticks;
    if (phase == waiting && snapshots > 0 && ticks >= 10) {
      phase = shot_light;
      shell.snapshot(light_png, [&](std::optional<std::string>) {
        snapshots_before_switch = snapshots;
        portal.change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
        ticks = 0;
        phase = switched;
      });
    } else if (phase == switched && ticks >= 10) {
      // The repaint may lag on a busy machine: look again, for up to ten seconds.
      phase = done;
      shell.snapshot(dark_png, [&](std::optional<std::string>) {
        if (pixel(dark_png, 2, 2) == 0x0C0D10 || ticks >= 100) {
          finished = true;
          app.exit(0);
        } else {
          phase = switched;
        }
      });
    }
    return finished;
  });
  // Bounded: a page that never refreshes fails the test instead of hanging it.
  g_timeout_add_seconds(60, [](gpointer p) -> gboolean {
    static_cast<AppHandle*>(p)->exit(2);
    return G_SOURCE_REMOVE;
  }, &app);
  const int ran = shell.run();
  // The steps hold references into this test: they must not outlive it.
  if (g_main_context_find_source_by_id(nullptr, stepper) != nullptr) g_source_remove(stepper);
  ASSERT_EQ(ran, 0) << "the page did not refresh in time";

  // The canvas at the window's corner: light, then dark; no second load, no extra refresh.
  EXPECT_EQ(pixel(light_png, 2, 2), 0xEDEEF1) << light_png;
  EXPECT_EQ(pixel(dark_png, 2, 2), 0x0C0D10) << dark_png;
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(snapshots, snapshots_before_switch);
  std::filesystem::remove(light_png);
  std::filesystem::remove(dark_png);
}
