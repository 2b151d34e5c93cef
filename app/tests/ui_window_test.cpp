// The real front end in the real window under a display (run through
// xvfb-run), with the desktop portal faked on a private session bus: the
// page follows the portal's colour scheme at once, without loading again, and
// the window carries the identifier as its program name and class (WM_CLASS);
// and, on the program's own back end, the page's canvas work and clipboard in
// this engine: a board photo shrunk to the board's size, the code copied.
#include <cairo.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/config.h"
#include "sorvane/app/desktop/desktop.h"
#include "sorvane/platform/assets.h"
#include "sorvane/platform/shell.h"
#include "sorvane/testing/fake_portal.h"
#include "sorvane/testing/session_bus.h"
#include "page_view.h"
#include "test_window.h"
#include "ui_backend.h"
#include "xtest_pointer.h"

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
  const guint limit = g_timeout_add_seconds(60, [](gpointer p) -> gboolean {
    static_cast<AppHandle*>(p)->exit(2);
    return G_SOURCE_REMOVE;
  }, &app);
  const int ran = shell.run();
  // The steps and the limit hold references into this test: they must not
  // outlive it (on a busy machine the next test is still running at 60 s).
  for (guint source : {stepper, limit})
    if (g_main_context_find_source_by_id(nullptr, source) != nullptr) g_source_remove(source);
  ASSERT_EQ(ran, 0) << "the page did not refresh in time";

  // The canvas at the window's corner: light, then dark; no second load, no extra refresh.
  EXPECT_EQ(pixel(light_png, 2, 2), 0xEDEEF1) << light_png;
  EXPECT_EQ(pixel(dark_png, 2, 2), 0x0C0D10) << dark_png;
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(snapshots, snapshots_before_switch);
  std::filesystem::remove(light_png);
  std::filesystem::remove(dark_png);
}

namespace {

// A photo-like picture (soft gradients under scattered shapes, drawn from a
// fixed sequence), 1600 x 1200, as a PNG file, shrunk by the board's own
// code in this web view; the answer says what the encoder made of it.
constexpr const char* kShrinkBoardPhoto = R"JS(
window.__shrink = null;
(async function () {
  const c = document.createElement('canvas');
  c.width = 1600;
  c.height = 1200;
  const g = c.getContext('2d');
  const sky = g.createLinearGradient(0, 0, 0, 1200);
  sky.addColorStop(0, '#5a8fd6');
  sky.addColorStop(1, '#e9c79a');
  g.fillStyle = sky;
  g.fillRect(0, 0, 1600, 1200);
  let x = 12345;
  const next = () => (x = (x * 1103515245 + 12345) % 2147483648) / 2147483648;
  for (let i = 0; i < 400; i++) {
    g.fillStyle = 'hsl(' + Math.floor(next() * 360) + ',60%,' + Math.floor(30 + next() * 50) + '%)';
    g.beginPath();
    g.arc(next() * 1600, next() * 1200, 5 + next() * 60, 0, 2 * Math.PI);
    g.fill();
  }
  const png = await new Promise((r) => c.toBlob(r, 'image/png'));
  const probe = document.createElement('canvas');
  probe.width = probe.height = 8;
  const made = probe.toDataURL('image/webp', 0.5);
  const b64 = await shrinkForBoard(new File([png], 'photo.png', { type: 'image/png' }));
  if (!b64) return { webp: made.slice(0, 15), b64: null };
  const img = new Image();
  img.src = imageDataUrl(b64);
  await img.decode();
  return { webp: made.slice(0, 15), type: imageType(b64), bytes: base64Bytes(b64), width: img.naturalWidth,
           height: img.naturalHeight, chose_webp: boardWebp };
})().then((r) => { window.__shrink = r; }, (e) => { window.__shrink = { error: String(e) }; });
)JS";

void take_clipboard_text(GtkClipboard*, const gchar* text, gpointer out) {
  auto* got = static_cast<std::optional<std::string>*>(out);
  *got = text ? text : "";
}

}  // namespace

// The board's photo shrinking and the badge card's Copy button in this
// WebKitGTK, on the program's own back end: the photo fits the board's
// 6,000 bytes in a type the engine really produced (WebP, or JPEG where the
// canvas gives no WebP), and Copy, clicked with the pointer, either puts the
// code on the clipboard or says it could not.
TEST(UiWindow, ABoardPhotoShrinksInThisEngineAndTheCodesCopyButtonCopiesOrSaysSo) {
  TestWindow window;
  ASSERT_EQ(window.init(), std::nullopt);
  auto [shell, app, back] = window.parts();
  window.start_back_end_on_setup(json::parse(R"({"me": {"name": "Ada", "emoji": "🦊", "color": 1}})"));

  std::string shrink, code, toast;
  int click_x = 0, click_y = 0;
  std::optional<std::string> clipboard;
  Script s(app);
  s.step("the page shows the installation", [&] { return s.js_true("window.S && S.onboarded"); },
         [&] { s.run(kShrinkBoardPhoto); });
  s.step("the photo is shrunk", [&] {
    shrink = s.js("window.__shrink");
    return !shrink.empty() && shrink != "null";
  }, [&] {
    s.run("switchTab('profile').then(() => document.querySelector('[data-act=\"badge-code\"]').click())");
  });
  s.step("the code and its Copy button show", [&] {
    const std::string at = s.js(
        "(() => { const b = document.querySelector('.badge-code [data-act=\"badge-copy\"]');"
        "  const c = document.querySelector('.badge-code code');"
        "  if (!b || !c || !c.textContent) return null;"
        "  b.scrollIntoView({ block: 'center' });"
        "  const r = b.getBoundingClientRect();"
        "  return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), c.textContent]; })()");
    if (at.empty() || at == "null") return false;
    const json point = json::parse(at);
    WebKitWebView* view = page_view();
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    if (!top || !gtk_widget_get_window(top)) return false;
    int x = 0, y = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(GTK_WIDGET(view), top, point[0].get<int>(), point[1].get<int>(), &x, &y);
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    click_x = ox + x;
    click_y = oy + y;
    code = point[2].get<std::string>();
    return true;
  }, [&] {
    gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(page_view()))));
    pointer_to(click_x, click_y);
  });
  s.step("press Copy", [&, t = 0]() mutable { return ++t > 2; }, [&] { pointer_button(true); });
  s.step("release", [&, t = 0]() mutable { return ++t > 1; }, [&] { pointer_button(false); });
  s.step("a toast", [&] {
    toast = s.js("document.getElementById('toast').textContent");
    return toast != "" && toast != "\"\"";
  }, [&] {
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), take_clipboard_text, &clipboard);
  });
  s.step("the clipboard answers", [&] { return clipboard.has_value(); });
  s.start(90);
  EXPECT_EQ(shell.run(), 0) << "stuck at: " << s.stuck;
  back.stop();

  ASSERT_FALSE(shrink.empty());
  const json got = json::parse(shrink);
  std::cout << "board photo in this engine: " << got.dump() << "\n";
  ASSERT_TRUE(got.contains("bytes")) << got.dump();
  EXPECT_GT(got["bytes"].get<int>(), 0);
  EXPECT_LE(got["bytes"].get<int>(), 6000);
  // The type is the one the canvas really gives: WebP where it encodes
  // WebP, else JPEG (never the PNG a canvas falls back to).
  const bool webp = got["webp"].get<std::string>().starts_with("data:image/webp");
  EXPECT_EQ(got["type"], webp ? "image/webp" : "image/jpeg") << got.dump();
  EXPECT_EQ(got["chose_webp"], webp) << got.dump();
  EXPECT_TRUE((got["width"] == 320 && got["height"] == 240) || (got["width"] == 240 && got["height"] == 180) ||
              (got["width"] == 180 && got["height"] == 135))
      << got.dump();

  std::cout << "Copy in this engine: " << toast << "\n";
  const std::string said = toast.empty() ? "" : json::parse(toast).get<std::string>();
  ASSERT_TRUE(said == "Copied" || said == "Couldn't copy: select the text instead") << toast;
  ASSERT_FALSE(code.empty());
  if (said == "Copied") {
    EXPECT_EQ(clipboard.value_or(""), code);
  }
}

// A slow start: the set-up holds the loop for two seconds (as a slow disk or
// a locked keyring does) and the back end refuses commands until it is done.
// The set-up waits for the page, and the page shows its loading frame (the
// canvas and the mascot, never a blank window), then keeps asking until the
// state is there and shows the radar.
TEST(UiWindow, ShowsItsLoadingFrameWhileTheBackEndStartsSlowly) {
  Shell shell(app_config(embedded_ui()));
  ASSERT_EQ(shell.init(), std::nullopt);
  // The colours checked below are the light scheme's: GTK's choice is the
  // process's own, and a test before this one may have left it dark.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  AppHandle& app = shell.handle();

  int loads = 0;
  int loads_at_setup = -1;
  bool ready = false;
  int refused = 0;
  int answered = 0;
  CommandRegistry reg;
  reg.add("snapshot", [&](CommandCall& c) {
    if (!ready) {
      ++refused;
      c.responder.reject("state not managed for command snapshot");
      return;
    }
    ++answered;
    c.responder.resolve(onboarded_snapshot());
  });
  reg.add("about", [](CommandCall& c) { c.responder.resolve(json{{"version", "0.1.0"}, {"os", "linux"}}); });
  shell.set_invoke_handler(reg.handler());

  const std::string base = (std::filesystem::temp_directory_path() / ("sorvane-boot-" + std::to_string(getpid()))).string();
  const std::string loading_png = base + "-loading.png", radar_png = base + "-radar.png";
  bool loading_shot = false;
  shell.on_load_finished([&] {
    ++loads;
    shell.snapshot(loading_png, [&](std::optional<std::string> error) { loading_shot = !error; });
  });
  // The set-up holds the loop a while (a slow disk), and the state it makes
  // is there only some time after it returned, so the page has asked and been
  // refused however slowly it reached its first question on a busy machine.
  shell.set_setup([&](AppHandle&) -> std::optional<std::string> {
    loads_at_setup = loads;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    g_timeout_add(
        1500,
        [](gpointer p) -> gboolean {
          *static_cast<bool*>(p) = true;
          return G_SOURCE_REMOVE;
        },
        &ready);
    return std::nullopt;
  });

  Script s(app);
  bool radar_shot = false;
  s.step("the page has its state", [&] { return answered > 0 && loading_shot; });
  s.step("the radar is drawn",
         [&] { return s.js_true("document.querySelector('.radar') && !document.getElementById('app').classList.contains('loading')"); },
         [&] { shell.snapshot(radar_png, [&](std::optional<std::string> error) { radar_shot = !error; }); });
  s.step("the radar's picture is taken", [&] { return radar_shot; });
  s.start(60);
  EXPECT_EQ(shell.run(), 0) << "stuck at: " << s.stuck;

  EXPECT_EQ(loads_at_setup, 1) << "the set-up ran before the page had loaded";
  EXPECT_GT(refused, 0) << "the page asked only once the state was there";
  // The loading frame: the canvas at the corner, the mascot's blue near the middle.
  EXPECT_EQ(pixel(loading_png, 2, 2), 0xEDEEF1) << loading_png;
  bool mascot = false;
  for (int y = 300; y < 420 && !mascot; y += 2)
    for (int x = 520; x < 600 && !mascot; x += 2) mascot = pixel(loading_png, x, y) == 0x0082FC;
  EXPECT_TRUE(mascot) << loading_png;
  // Then the frame itself: the rail's white card where the loading frame had only canvas.
  EXPECT_EQ(pixel(radar_png, 100, 100), 0xFFFFFF) << radar_png;
  EXPECT_EQ(pixel(loading_png, 100, 100), 0xEDEEF1) << loading_png;
  std::filesystem::remove(loading_png);
  std::filesystem::remove(radar_png);
}
