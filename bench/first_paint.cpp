// links: X11 sorvane_app_store sorvane_app_profile
// First paint of the real window: the program itself on a private Xvfb
// display, timed from the moment its window is mapped to the moment the
// welcome (fresh data folder) or the radar (a profile already saved) is on
// the screen. The window's pixels are read from the X server every few
// milliseconds, so what counts is what a person would see, not what the page
// believes it drew. Run it pinned to the cores kept for timings:
//   taskset -c 6,7 build/release/bench/bench_first_paint [runs] [program]
// runs defaults to 5, program to ../app/sorvane beside this binary. With
// SORVANE_FIRST_PAINT_SHOTS=<folder>, the first painted frame of each start
// is saved there (PPM) to check what was counted.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_bench.h"
#include "sorvane/app/messenger/profile.h"
#include "sorvane/app/store/store.h"

// Last: Xlib's macros (Status, None, Bool) would otherwise rename words in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using sorvane::bench::median;
using sorvane::bench::print_loadavg;
using sorvane::bench::Xvfb;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// What one read of the window shows. The loading frame is the canvas with
// the mascot in the middle; the welcome and the radar both put a large white
// card on the canvas (the welcome's card, the radar's rail), which nothing
// before them shows.
struct Look {
  bool drawn = false;  // anything but one flat colour
  bool loading = false;
  bool painted = false;
};

Look look_at(XImage* img) {
  long white = 0, mascot = 0, other = 0;
  const unsigned long flat = XGetPixel(img, 0, 0) & 0xFFFFFF;
  for (int y = 0; y < img->height; y += 2)
    for (int x = 0; x < img->width; x += 2) {
      const unsigned long p = XGetPixel(img, x, y) & 0xFFFFFF;
      if (p != flat) ++other;
      if (p == 0xFFFFFF) ++white;
      else if (p == 0x0082FC) ++mascot;
    }
  const long samples = long(img->width / 2) * (img->height / 2);
  Look l;
  l.painted = white * 20 > samples;  // more than 5 % of the window
  l.loading = !l.painted && mascot > 20;
  l.drawn = other > 20;
  return l;
}

void save_ppm(XImage* img, const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << img->width << " " << img->height << "\n255\n";
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      const char rgb[3] = {char((p >> 16) & 0xFF), char((p >> 8) & 0xFF), char(p & 0xFF)};
      out.write(rgb, 3);
    }
}

struct Start {
  double to_map = 0;      // process start to window mapped
  double to_drawn = -1;   // mapped to the first frame with anything on it
  double to_loading = -1; // mapped to the loading frame (-1: never seen)
  double to_frame = -1;   // mapped to the welcome or radar frame
};

std::optional<Start> one_start(Display* dpy, const std::string& display, const std::string& program,
                               const fs::path& data, const fs::path& air, const fs::path& shot) {
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, True);  // drop what earlier starts left in the queue

  const auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SORVANE_DATA_DIR", data.c_str(), 1);
    setenv("SORVANE_RADIO", "sim", 1);
    setenv("SORVANE_SIM_AIR", air.c_str(), 1);
    setenv("SORVANE_SIM_NAME", "desk", 1);
    if (!std::getenv("SORVANE_LOG")) setenv("SORVANE_LOG", "warn", 1);
    setenv("SORVANE_LOG_STYLE", "never", 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto end = [&] {
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
  };

  Start s;
  Window win = 0;
  Clock::time_point mapped;
  const auto deadline = t0 + 30s;
  while (!win) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != MapNotify || ev.xmap.override_redirect || ev.xmap.event != root) continue;
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, ev.xmap.window, &a) && a.width >= 400 && a.height >= 300) {
        win = ev.xmap.window;
        mapped = Clock::now();
      }
    }
    if (win) break;
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "the window never appeared\n");
      end();
      return std::nullopt;
    }
    std::this_thread::sleep_for(1ms);
  }
  s.to_map = ms_between(t0, mapped);
  const bool trace = std::getenv("SORVANE_FIRST_PAINT_TRACE") != nullptr;
  auto wall = [] {
    auto t = std::chrono::system_clock::now().time_since_epoch();
    // Seconds into the hour, as the program's log lines can be matched against.
    return double(std::chrono::duration_cast<std::chrono::microseconds>(t).count() % 3600000000LL) / 1e6;
  };
  if (trace) std::fprintf(stderr, "trace: mapped at wall %.3f s\n", wall());
  XSelectInput(dpy, root, 0);

  while (s.to_frame < 0) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, win, &a)) break;
    XImage* img = XGetImage(dpy, win, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    const auto now = Clock::now();
    if (img) {
      Look l = look_at(img);
      if (trace && l.drawn && s.to_drawn < 0) std::fprintf(stderr, "trace: first drawing at wall %.3f s\n", wall());
      if (trace && l.painted) std::fprintf(stderr, "trace: frame at wall %.3f s\n", wall());
      if (l.drawn && s.to_drawn < 0) s.to_drawn = ms_between(mapped, now);
      if (l.loading && s.to_loading < 0) s.to_loading = ms_between(mapped, now);
      if (l.painted) {
        s.to_frame = ms_between(mapped, now);
        if (!shot.empty()) save_ppm(img, shot);
      }
      XDestroyImage(img);
    }
    if (now > deadline) break;
    if (s.to_frame < 0) std::this_thread::sleep_for(3ms);
  }
  end();
  if (s.to_frame < 0) {
    std::fprintf(stderr, "the window never showed its frame\n");
    return std::nullopt;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string program =
      argc > 2 ? argv[2] : (fs::canonical("/proc/self/exe").parent_path().parent_path() / "app" / "sorvane").string();
  const char* shots_env = std::getenv("SORVANE_FIRST_PAINT_SHOTS");
  const fs::path shots = shots_env ? fs::path(shots_env) : fs::path();
  if (!shots.empty()) fs::create_directories(shots);

  sorvane::bench::SessionBus bus;
  const std::string bus_address = bus.start();
  Xvfb x;
  if (!x.start()) {
    std::fprintf(stderr, "bench_first_paint: Xvfb did not start\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(x.display.c_str());
  if (!dpy) {
    std::fprintf(stderr, "bench_first_paint: cannot open display %s\n", x.display.c_str());
    return 2;
  }
  char tmpl[] = "/tmp/sorvane-first-paint-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path tmp = tmpl;
  std::printf("program %s on Xvfb %s\n", program.c_str(), x.display.c_str());
  std::printf("session bus: %s\n", bus.describe(bus_address).c_str());
  print_loadavg();

  auto series = [&](const char* what, auto data_for) -> bool {
    std::vector<double> frame;
    for (int i = 0; i < runs; ++i) {
      const fs::path data = data_for(i);
      const fs::path shot = shots.empty() ? fs::path() : shots / (std::string(what) + "-" + std::to_string(i + 1) + ".ppm");
      auto s = one_start(dpy, x.display, program, data, tmp / "air", shot);
      if (!s) return false;
      frame.push_back(s->to_frame);
      std::printf("%s start %d: mapped %.0f ms after exec; first drawing %.0f ms, loading frame %.0f ms, %s %.0f ms after mapped\n", what,
                  i + 1, s->to_map, s->to_drawn, s->to_loading, std::strcmp(what, "fresh") == 0 ? "welcome" : "radar",
                  s->to_frame);
      std::fflush(stdout);
      std::this_thread::sleep_for(500ms);
    }
    std::printf("%s: median %.0f ms from mapped to first paint of the frame\n", what, median(frame));
    return true;
  };

  // Each fresh start gets a data folder of its own.
  if (!series("fresh", [&](int i) { return tmp / ("fresh-" + std::to_string(i)); })) return 1;

  // The set-up case: a folder that has been through a first start and has a profile.
  const fs::path known = tmp / "known";
  if (!one_start(dpy, x.display, program, known, tmp / "air", {})) return 1;
  {
    auto opened = sorvane::open_store(known);
    if (!opened) return 1;
    sorvane::Db db = std::move(opened).value();
    sorvane::CardFields me;
    me.name = "Desk";
    me.emoji = "🙂";
    if (!sorvane::put_pref(db, sorvane::kPrefMe, sorvane::card_fields_json(me))) return 1;
  }
  if (!series("set-up", [&](int) { return known; })) return 1;
  print_loadavg();

  XCloseDisplay(dpy);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
