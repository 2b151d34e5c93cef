// The real window under a display (run through xvfb-run): loads the embedded
// test page from the application origin, round-trips commands and an event
// through WebKitGTK and checks a screenshot of the page.
#include <cairo.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "sorvane/app/config.h"
#include "sorvane/platform/shell.h"
#include "shell_test_commands.h"

namespace sorvane {
// Declared here for the linker: the test page's asset table is defined elsewhere and handed to
// app_config below.
const AssetTable& shell_test_page();
}

using namespace sorvane;
using nlohmann::json;

namespace {

// Everything one window run leaves for the test to check once the main loop has returned.
// snapshot_error is nullopt on success, png is the screenshot path, and exit_code stays -1 until
// run returns.
struct Outcome {
  json results;
  json navigation;
  std::optional<std::string> snapshot_error;
  std::string png;
  int exit_code = -1;
  bool loaded = false;
};

// Builds the shell from the embedded page's config, wires two commands and runs the loop. The
// page's test command stores its results and answers tryNavigation, so the page goes on to try
// navigating; after_navigation then records that report and takes the screenshot. The by-reference
// captures stay valid because out, shell and app all outlive run().
Outcome run_window() {
  Outcome out;
  ShellConfig cfg = app_config(shell_test_page());
  Shell shell(cfg);
  EXPECT_EQ(shell.init(), std::nullopt);
  AppHandle& app = shell.handle();

  shell.register_scheme("sormedia", shell_testing::media_without_state);
  // The process id in the file name keeps two test processes running at once from writing the same
  // screenshot.
  out.png = (std::filesystem::temp_directory_path() / ("sorvane-window-" + std::to_string(getpid()) + ".png")).string();
  CommandRegistry reg = shell_testing::page_test_commands(app, [&](CommandCall& c) {
    out.results = c.payload;
    c.responder.resolve(json{{"tryNavigation", true}});
  });
  // The loop only ends from inside the snapshot callback, so the PNG is written, or its error is
  // recorded, before run() returns with 0.
  reg.add("after_navigation", [&](CommandCall& c) {
    out.navigation = c.payload;
    c.responder.resolve(nullptr);
    shell.snapshot(out.png, [&](std::optional<std::string> err) {
      out.snapshot_error = err;
      app.exit(0);
    });
  });
  shell.set_invoke_handler(reg.handler());
  shell.on_load_finished([&] { out.loaded = true; });
  // Bounded: a page that never reports fails the test instead of hanging it.
  const guint limit = g_timeout_add_seconds(60, [](gpointer p) -> gboolean {
    static_cast<AppHandle*>(p)->exit(2);
    return G_SOURCE_REMOVE;
  }, &app);
  out.exit_code = shell.run();
  // The limit holds a reference into this run: it must not outlive it.
  if (g_main_context_find_source_by_id(nullptr, limit) != nullptr) g_source_remove(limit);
  return out;
}

// Distinct colours in the picture, and whether the page's blue band is there.
std::pair<size_t, bool> inspect_png(const std::string& path) {
  // An unreadable file gives {0, false}, which fails both picture checks in the test.
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) return {0, false};
  int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  // Cairo requires a flush before its pixel data is read directly.
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  std::set<uint32_t> colours;
  bool blue = false;
  // Every second pixel in both directions is sampled, a quarter of the image, which is enough to
  // count colours and find a solid band.
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      // Cairo image pixels are native-endian 32-bit words with alpha in the top byte; the mask
      // keeps only the RGB part, so the comparison below ignores alpha.
      uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xffffff;
      colours.insert(px);
      if (px == 0x0082FC) blue = true;
    }
  cairo_surface_destroy(s);
  return {colours.size(), blue};
}

}  // namespace

TEST(ShellWindow, PageRoundTripsCommandsAndEventsAndRenders) {
  Outcome o = run_window();
  // A zero code is only reached through the snapshot callback; 2 means the 60-second limit fired.
  ASSERT_EQ(o.exit_code, 0) << "the page did not report in time";
  EXPECT_TRUE(o.loaded);
  const json& r = o.results;
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_TRUE(r.value("hasT", false));
  EXPECT_TRUE(r.value("inlineRan", false)) << "the page's listed inline script did not run";
  EXPECT_FALSE(r.value("addedRan", true)) << "an inline script without a listed hash ran";
  EXPECT_FALSE(r.value("attrRan", true)) << "a script attribute ran";
  // The echo must survive the bridge with non-ASCII text, a number and a null inside a list
  // intact.
  EXPECT_EQ(r["echo"], (json{{"text", "héllo 👋"}, {"n", 5}, {"list", {1, nullptr}}}));
  EXPECT_EQ(r["reject"], (json{{"text", "refused: bad input"}, {"isString", true}}));
  EXPECT_EQ(r["notFound"]["text"], "Command no_such_command not found");
  EXPECT_EQ(r["aclOpener"]["text"], "Command plugin:opener|open_url not allowed by ACL");
  EXPECT_EQ(r["aclWindow"]["text"], "Command plugin:window|set_title not allowed by ACL");
  EXPECT_EQ(r["aclMessage"]["text"], "Command plugin:dialog|message not allowed by ACL");
  EXPECT_EQ(r["title"], "Sorvane");
  EXPECT_EQ(r["changed"], (json{{"event", "changed"}, {"payload", {{"n", 7}}}}));
  EXPECT_EQ(r["media"], (json{{"status", 503}, {"body", ""}})) << r["media"].dump();
  EXPECT_FALSE(r.value("remoteImageLoaded", true));
  bool img_blocked = false;
  // The remote image counts as blocked only if some reported violation's blocked field names
  // remote.example.
  for (const auto& v : r["violations"])
    if (v.value("blocked", "").find("remote.example") != std::string::npos) img_blocked = true;
  EXPECT_TRUE(img_blocked) << r["violations"].dump();

  // Navigation away from the application and new windows are refused: the page lives on.
  EXPECT_EQ(o.navigation["href"], o.navigation["before"]);
  EXPECT_EQ(o.navigation["href"], "sorvane://localhost/index.html");
  EXPECT_EQ(o.navigation["opened"], false);

  // The ASSERTs above return early and leave the PNG on disk.
  ASSERT_EQ(o.snapshot_error, std::nullopt);
  auto [colours, blue] = inspect_png(o.png);
  // More than two distinct sampled colours rules out a blank or nearly uniform capture.
  EXPECT_GT(colours, 2u) << "blank screenshot " << o.png;
  EXPECT_TRUE(blue) << "the page's blue band is missing from " << o.png;
  std::filesystem::remove(o.png);
}
