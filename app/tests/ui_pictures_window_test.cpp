// The radar and a conversation as the real window draws them (WebKitGTK
// under a display, run through xvfb-run), compared with reference pictures of
// this engine kept in app/tests/pictures/: the browser suites' pictures come
// from Chromium, so a difference between the two engines shows here. The
// installation is seeds/everyday.json on the program's own back end, the
// page's clock held at the seed's instant and its motion stopped.
//
// A picture that differs fails and is written, with its difference image, to
// $SORVANE_UI_SHOTS (default: the temporary folder); SORVANE_UI_RECORD=1
// records the pictures as the new references instead.
#include <cairo.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "page_view.h"
#include "test_window.h"
#include "xtest_pointer.h"
#include "sorvane/test_paths.hpp"

using namespace sorvane;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

const fs::path kReferences = fs::path(sorvane::test_paths::source_dir()) / "app/tests/pictures";

fs::path shots_folder() {
  const char* env = std::getenv("SORVANE_UI_SHOTS");
  fs::path dir = env && *env ? fs::path(env) : fs::temp_directory_path() / "sorvane-window-shots";
  fs::create_directories(dir);
  return dir;
}

bool recording() {
  const char* env = std::getenv("SORVANE_UI_RECORD");
  return env && std::string(env) == "1";
}

// An ARGB32 picture read from a PNG; empty when the file is missing or unreadable.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> px;  // 0xAARRGGBB
  bool empty() const { return px.empty(); }
};

Picture read_png(const fs::path& file) {
  Picture p;
  cairo_surface_t* s = cairo_image_surface_create_from_png(file.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    p.width = cairo_image_surface_get_width(s);
    p.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    p.px.resize(static_cast<std::size_t>(p.width) * p.height);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        p.px[static_cast<std::size_t>(y) * p.width + x] = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
  }
  cairo_surface_destroy(s);
  return p;
}

bool write_png(const Picture& p, const fs::path& file) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, p.width, p.height);
  const int stride = cairo_image_surface_get_stride(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      *reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4) = p.px[static_cast<std::size_t>(y) * p.width + x];
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, file.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

// A colour distance like the browser suites' (the YIQ measure of earlier
// pixelmatch versions): a pixel counts as different above 5 % of black against white.
double yiq_delta(std::uint32_t a, std::uint32_t b) {
  auto ch = [](std::uint32_t v, int shift) { return static_cast<double>((v >> shift) & 0xff); };
  const double dr = ch(a, 16) - ch(b, 16), dg = ch(a, 8) - ch(b, 8), db = ch(a, 0) - ch(b, 0);
  const double y = dr * 0.29889531 + dg * 0.58662247 + db * 0.11448223;
  const double i = dr * 0.59597799 - dg * 0.27417610 - db * 0.32180189;
  const double q = dr * 0.21147017 - dg * 0.52261711 + db * 0.31114694;
  return 0.5053 * y * y + 0.299 * i * i + 0.1957 * q * q;
}
constexpr double kMaxDelta = 35215.0 * 0.05 * 0.05;
// Glyph hinting and smoothing of another build of the same fonts moves a
// few hundred pixels; a misplaced ring, button or picture moves thousands.
constexpr int kLimit = 300;

struct Difference {
  long count = 0;
  Picture diff;  // the reference faded, differing pixels red
};

Difference compare(const Picture& ref, const Picture& got) {
  Difference d;
  if (ref.width != got.width || ref.height != got.height) {
    d.count = static_cast<long>(std::max(ref.px.size(), got.px.size()));
    return d;
  }
  d.diff = ref;
  for (std::size_t k = 0; k < ref.px.size(); ++k) {
    const std::uint32_t a = ref.px[k], b = got.px[k];
    if (yiq_delta(a, b) > kMaxDelta) {
      ++d.count;
      d.diff.px[k] = 0xffff0000;
    } else {
      const auto grey = static_cast<std::uint32_t>(
          255 - 0.1 * (255 - (((a >> 16) & 0xff) * 0.299 + ((a >> 8) & 0xff) * 0.587 + (a & 0xff) * 0.114)));
      d.diff.px[k] = 0xff000000 | grey << 16 | grey << 8 | grey;
    }
  }
  return d;
}

// Compares one picture of the window with its reference, or records it;
// the failure text, or nothing.
std::optional<std::string> check_picture(const std::string& name, const fs::path& first, const fs::path& second) {
  const Picture a = read_png(first), b = read_png(second);
  if (a.empty() || b.empty()) return name + ": the window gave no picture";
  const Difference moved = compare(a, b);
  if (moved.count > kLimit)
    return name + ": not still (" + std::to_string(moved.count) + " pixels changed between two pictures a moment apart)";
  const fs::path ref_file = kReferences / (name + ".png");
  const Picture ref = read_png(ref_file);
  if (recording()) {
    if (ref.empty() || compare(ref, a).count > 0) {
      fs::create_directories(kReferences);
      if (!write_png(a, ref_file)) return name + ": could not record " + ref_file.string();
      std::cout << "recorded " << ref_file << "\n";
    }
    return std::nullopt;
  }
  if (ref.empty()) return name + ": no reference picture " + ref_file.string() + " (record with scripts/test.d/ui.sh --record)";
  const Difference d = compare(ref, a);
  if (d.count <= kLimit) return std::nullopt;
  if (ref.width != a.width || ref.height != a.height)
    return name + ": " + std::to_string(a.width) + "x" + std::to_string(a.height) + ", the reference is " +
           std::to_string(ref.width) + "x" + std::to_string(ref.height) + " (" + first.string() + ")";
  const fs::path diff_file = first.parent_path() / (name + "-diff.png");
  write_png(d.diff, diff_file);
  return name + ": " + std::to_string(d.count) + " pixels differ from the reference (" + first.string() + ", " +
         diff_file.string() + ")";
}

json everyday_seed() {
  std::ifstream file(fs::path(sorvane::test_paths::source_dir()) / "ui/tests/seeds/everyday.json");
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str());
}

// Holds the page's clock at the seed's instant (the page reads the time only
// through Date), stops every animation, transition and caret blink, and
// draws the page again.
constexpr const char* kHoldStill = R"JS(
(() => {
  const fixed = Date.UTC(2026, 5, 12, 15, 30);
  const Real = Date;
  class Held extends Real {
    constructor(...a) { if (a.length) super(...a); else super(fixed); }
    static now() { return fixed; }
  }
  window.Date = Held;
  const st = document.createElement('style');
  st.textContent = '*,*::before,*::after{animation:none!important;transition:none!important;caret-color:transparent!important}' +
    '.sweep{opacity:0!important}';
  document.head.appendChild(st);
  render();
})()
)JS";

}  // namespace

TEST(UiWindowPictures, TheRadarAndAConversationInTheRealWindowMatchTheirReferences) {
  ::setenv("TZ", "UTC", 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  TestWindow window;
  ASSERT_EQ(window.init(), std::nullopt);
  auto [shell, app, back] = window.parts();
  // Light whatever an earlier test of this program left the desktop's scheme at.
  json seed = everyday_seed();
  seed["prefs"]["theme"] = "light";
  window.start_back_end_on_setup(seed);

  const fs::path out = shots_folder();
  std::vector<std::string> failures;
  bool shot = false;
  int waited = 0;
  // Two pictures of what the page shows now, a moment apart, then the comparison.
  auto picture = [&](Script& s, const std::string& name) {
    s.step("settle before " + name, [&waited] { return ++waited > 10; }, [&, name] {
      waited = 0;
      shot = false;
      shell.snapshot((out / (name + ".png")).string(), [&](std::optional<std::string> e) {
        if (e) failures.push_back(name + ": " + *e);
        shot = true;
      });
    });
    s.step("first picture of " + name, [&shot, &waited] { return shot && ++waited > 3; }, [&, name] {
      shot = false;
      shell.snapshot((out / (name + "-again.png")).string(), [&](std::optional<std::string> e) {
        if (e) failures.push_back(name + ": " + *e);
        shot = true;
      });
    });
    s.step("second picture of " + name, [&shot] { return shot; }, [&, name] {
      waited = 0;
      if (auto f = check_picture(name, out / (name + ".png"), out / (name + "-again.png"))) failures.push_back(*f);
      fs::remove(out / (name + "-again.png"));
    });
  };

  Script s(app);
  s.step("the page shows the seeded installation on the radar",
         [&] { return s.js_true("window.S && S.onboarded && S.nearby.length >= 2 && document.querySelector('#radar, .radar')"); },
         [&] {
           // The pointer off the window, so nothing shows its hover.
           pointer_to(1279, 1023);
           s.run(kHoldStill);
         });
  picture(s, "window-radar");
  s.step("the conversation opens", [] { return true; },
         [&] { s.run("openChat(S.chats.find((c) => c.name === 'Mira').id)"); });
  s.step("its messages show", [&] { return s.js_true("document.querySelectorAll('#convo .m').length > 20"); });
  picture(s, "window-chat");
  s.start(90);
  EXPECT_EQ(shell.run(), 0) << "stuck at: " << s.stuck;
  back.stop();
  for (const auto& f : failures) ADD_FAILURE() << "picture differs: " << f;
}
