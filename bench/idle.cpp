// links: X11 Xtst sorvane_app_store sorvane_app_profile
// What the window costs while nothing happens: the real program on a private
// Xvfb display (software drawing), left alone for 30 s on a screen, and the
// processor time its whole process tree used meanwhile (the program and the
// web view's processes it started, from /proc/<pid>/stat utime + stime), as a
// share of one core. Xvfb's own time (the drawing it is sent) is shown beside
// it. The screens:
//   radar (empty)     a set-up data folder, nobody saved and nobody around;
//   radar (everyday)  a folder with people and conversations, some unread;
//   chats             the everyday folder on the Chats tab;
//   conversation      the everyday folder with its newest conversation open;
//   radar (minimised) the everyday radar with its window unmapped, as a
//                     window manager does when it iconifies a window.
// Tabs and rows are reached by clicks (XTest) at the window's default size.
// Each screen is measured `runs` times (a fresh start each time) and the
// median is reported. Run it pinned:
//   taskset -c 6,7 build/release/bench/bench_idle [runs] [seconds] [program]
// runs defaults to 3, seconds to 30, program to ../app/sorvane beside this
// binary. With SORVANE_IDLE_SHOTS=<folder>, each screen as it was measured is
// saved there (PPM) to check what was counted.
#include <dirent.h>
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
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_bench.h"
#include "sorvane/app/messenger/profile.h"
#include "sorvane/app/store/store.h"

// Last: Xlib's macros (Status, None, Bool) would otherwise rename words in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

namespace fs = std::filesystem;
using sorvane::bench::median;
using sorvane::bench::print_loadavg;
using sorvane::bench::Xvfb;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Stat {
  pid_t ppid = 0;
  long long ticks = 0;  // utime + stime
  std::string name;
};

std::optional<Stat> read_stat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The name is in parentheses and may itself hold spaces and parentheses.
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  Stat s;
  s.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::vector<std::string> f;
  std::string w;
  while (rest >> w) f.push_back(w);
  // f[0] is field 3 (state): ppid is field 4, utime 14, stime 15.
  if (f.size() < 13) return std::nullopt;
  s.ppid = std::atoi(f[1].c_str());
  s.ticks = std::atoll(f[11].c_str()) + std::atoll(f[12].c_str());
  return s;
}

// Processor ticks of `root` and every process below it, by process name.
std::map<std::string, long long> tree_ticks(pid_t root) {
  std::map<pid_t, Stat> all;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      if (auto s = read_stat(pid)) all[pid] = *s;
    }
    closedir(d);
  }
  std::map<std::string, long long> by_name;
  for (const auto& [pid, s] : all) {
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        by_name[s.name] += s.ticks;
        break;
      }
      auto up = all.find(p);
      if (up == all.end()) break;
      p = up->second.ppid;
    }
  }
  return by_name;
}

long long ticks_of(pid_t pid) {
  auto s = read_stat(pid);
  return s ? s->ticks : 0;
}

// The welcome's card or the radar's rail: a large white area on the canvas.
bool painted(Display* dpy, Window win, const fs::path& shot = {}) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, win, &a)) return false;
  XImage* img = XGetImage(dpy, win, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!img) return false;
  long white = 0;
  for (int y = 0; y < img->height; y += 2)
    for (int x = 0; x < img->width; x += 2)
      if ((XGetPixel(img, x, y) & 0xFFFFFF) == 0xFFFFFF) ++white;
  const bool yes = white * 20 > long(img->width / 2) * (img->height / 2);
  if (!shot.empty()) {
    std::ofstream out(shot, std::ios::binary);
    out << "P6\n" << img->width << " " << img->height << "\n255\n";
    for (int y = 0; y < img->height; ++y)
      for (int x = 0; x < img->width; ++x) {
        const unsigned long p = XGetPixel(img, x, y);
        const char rgb[3] = {char((p >> 16) & 0xFF), char((p >> 8) & 0xFF), char(p & 0xFF)};
        out.write(rgb, 3);
      }
  }
  XDestroyImage(img);
  return yes;
}

// A click at a point of the window, as a person's pointer would make it.
void click(Display* dpy, Window win, int x, int y) {
  int rx = 0, ry = 0;
  Window child;
  XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), x, y, &rx, &ry, &child);
  XTestFakeMotionEvent(dpy, -1, rx, ry, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  // The pointer leaves the page, so no hover state is left drawn.
  XTestFakeMotionEvent(dpy, -1, 1279, 1023, CurrentTime);
  XFlush(dpy);
}

// Where the page puts things at the window's default size (1120 x 760):
// the rail's Chats tab, and the first row of the chat list.
constexpr int kChatsTab[2] = {126, 153};
constexpr int kFirstChat[2] = {422, 233};

enum class View { Radar, Chats, Conversation, Hidden };

struct Case {
  const char* name;
  View screen;
  bool everyday;
};

struct Share {
  double tree = 0;  // per cent of one core: the program and its children
  double xvfb = 0;
  std::map<std::string, double> by_name;
};

std::optional<Share> one_run(Display* dpy, const Xvfb& x, const std::string& program, const fs::path& data,
                             const fs::path& air, const Case& c, int seconds, const fs::path& shot) {
  Window root = DefaultRootWindow(dpy);
  XSelectInput(dpy, root, SubstructureNotifyMask);
  XSync(dpy, True);

  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", x.display.c_str(), 1);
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
    waitpid(pid, nullptr, 0);
  };

  Window win = 0;
  const auto deadline = Clock::now() + 60s;
  while (!win && Clock::now() < deadline) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != MapNotify || ev.xmap.override_redirect || ev.xmap.event != root) continue;
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy, ev.xmap.window, &a) && a.width >= 400 && a.height >= 300) win = ev.xmap.window;
    }
    if (!win) std::this_thread::sleep_for(5ms);
  }
  XSelectInput(dpy, root, 0);
  while (win && !painted(dpy, win) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (!win || Clock::now() >= deadline) {
    std::fprintf(stderr, "bench_idle: the window never showed its frame\n");
    end();
    return std::nullopt;
  }
  // The start's own work (set-up, the first refreshes, fonts) is over well within this.
  std::this_thread::sleep_for(4s);
  if (c.screen != View::Radar) {
    click(dpy, win, kChatsTab[0], kChatsTab[1]);
    std::this_thread::sleep_for(1500ms);
  }
  if (c.screen == View::Conversation) {
    click(dpy, win, kFirstChat[0], kFirstChat[1]);
    std::this_thread::sleep_for(1500ms);
  }
  if (c.screen == View::Hidden) {
    // What a window manager does to a minimised window; the toolkit takes
    // an unmap it did not ask for as the window being iconified.
    XUnmapWindow(dpy, win);
    XFlush(dpy);
  }
  std::this_thread::sleep_for(2s);

  const auto before = tree_ticks(pid);
  const long long xvfb_before = ticks_of(x.helper.pid);
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = tree_ticks(pid);
  const long long xvfb_after = ticks_of(x.helper.pid);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!shot.empty() && c.screen != View::Hidden) painted(dpy, win, shot);
  end();

  const double hz = double(sysconf(_SC_CLK_TCK));
  auto pct = [&](long long ticks) { return 100.0 * double(ticks) / hz / wall; };
  Share s;
  long long total = 0;
  for (const auto& [name, t] : after) {
    auto b = before.find(name);
    const long long used = t - (b == before.end() ? 0 : b->second);
    total += used;
    s.by_name[name] = pct(used);
  }
  s.tree = pct(total);
  s.xvfb = pct(xvfb_after - xvfb_before);
  return s;
}

std::string hex16(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Everyday use: eight people, each with a conversation of forty messages
// over the last days, three of them with unread ones.
bool fill_everyday(sorvane::Db& db) {
  const char* names[] = {"Ben", "Cleo", "Dara", "Emil", "Fay", "Gus", "Hana", "Ivo"};
  const char* emoji[] = {"🐼", "🦉", "🐙", "🦊", "🐢", "🐝", "🦁", "🐧"};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  std::uint64_t n = 0;
  for (int p = 0; p < 8; ++p) {
    const std::string id = hex16(0x5a5a000000000100ULL + std::uint64_t(p));
    if (!sorvane::add_peer_if_new(db, id, names[p], emoji[p], p % 6, {}, {}, now - 86'400'000).ok()) return false;
    if (!sorvane::set_peer_flag(db, id, sorvane::PeerFlag::Accepted, 1).ok()) return false;
    for (int i = 0; i < 40; ++i) {
      sorvane::Message m;
      m.id = hex16(0x7e57000000000000ULL + ++n);
      m.convo = id;
      m.mine = i % 3 == 0;
      m.sender = m.mine ? "0011223344556677" : id;
      m.kind = "text";
      m.body = "Message " + std::to_string(i + 1) + " of a chat about the weekend, the weather and the trip";
      m.ts = now - std::int64_t(8 - p) * 3'600'000 - std::int64_t(40 - i) * 60'000;
      const bool unread = p >= 5 && i >= 37;
      m.status = m.mine ? sorvane::kStatusRead : (unread ? sorvane::kStatusUnread : sorvane::kStatusIncomingRead);
      if (!sorvane::insert_message(db, m)) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
  const std::string program =
      argc > 3 ? argv[3] : (fs::canonical("/proc/self/exe").parent_path().parent_path() / "app" / "sorvane").string();
  const char* shots_env = std::getenv("SORVANE_IDLE_SHOTS");
  const fs::path shots = shots_env ? fs::path(shots_env) : fs::path();
  if (!shots.empty()) fs::create_directories(shots);

  sorvane::bench::SessionBus bus;
  const std::string bus_address = bus.start();
  Xvfb x;
  if (!x.start()) {
    std::fprintf(stderr, "bench_idle: Xvfb did not start\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(x.display.c_str());
  if (!dpy) {
    std::fprintf(stderr, "bench_idle: cannot open display %s\n", x.display.c_str());
    return 2;
  }
  char tmpl[] = "/tmp/sorvane-idle-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path tmp = tmpl;
  std::printf("program %s on Xvfb %s, %d s idle per run, %d runs per screen\n", program.c_str(), x.display.c_str(),
              seconds, runs);
  std::printf("session bus: %s\n", bus.describe(bus_address).c_str());
  print_loadavg();

  // Two set-up folders: each has been through a first start and has a profile.
  const fs::path empty = tmp / "empty", everyday = tmp / "everyday";
  for (const fs::path& folder : {empty, everyday}) {
    const Case first{"first start", View::Radar, false};
    if (!one_run(dpy, x, program, folder, tmp / "air", first, 1, {})) return 1;
    fs::create_directories(folder);  // made by the first start already; a no-op then
    auto opened = sorvane::open_store(folder);
    if (!opened) {
      std::fprintf(stderr, "bench_idle: cannot open the store in %s\n", folder.c_str());
      return 1;
    }
    sorvane::Db db = std::move(opened).value();
    sorvane::CardFields me;
    me.name = "Desk";
    me.emoji = "🙂";
    if (!sorvane::put_pref(db, sorvane::kPrefMe, sorvane::card_fields_json(me))) {
      std::fprintf(stderr, "bench_idle: cannot save the profile in %s\n", folder.c_str());
      return 1;
    }
    if (folder == everyday && !fill_everyday(db)) {
      std::fprintf(stderr, "bench_idle: could not fill the everyday folder\n");
      return 1;
    }
  }

  const Case cases[] = {{"radar (empty)", View::Radar, false},
                        {"radar (everyday)", View::Radar, true},
                        {"chats", View::Chats, true},
                        {"conversation", View::Conversation, true},
                        {"radar (minimised)", View::Hidden, true}};
  std::vector<std::pair<std::string, std::pair<double, double>>> table;
  for (const Case& c : cases) {
    std::vector<double> tree, xvfb;
    for (int i = 0; i < runs; ++i) {
      fs::path shot;
      if (!shots.empty()) {
        std::string file = std::string(c.name) + "-" + std::to_string(i + 1) + ".ppm";
        std::replace(file.begin(), file.end(), ' ', '-');
        file.erase(std::remove_if(file.begin(), file.end(), [](char ch) { return ch == '(' || ch == ')'; }),
                   file.end());
        shot = shots / file;
      }
      auto s = one_run(dpy, x, program, c.everyday ? everyday : empty, tmp / "air", c, seconds, shot);
      if (!s) return 1;
      tree.push_back(s->tree);
      xvfb.push_back(s->xvfb);
      std::printf("%s run %d: %.1f %% of one core (", c.name, i + 1, s->tree);
      bool comma = false;
      for (const auto& [name, p] : s->by_name) {
        if (p < 0.05) continue;
        std::printf("%s%s %.1f", comma ? ", " : "", name.c_str(), p);
        comma = true;
      }
      std::printf("); Xvfb %.1f %%\n", s->xvfb);
      std::fflush(stdout);
    }
    table.emplace_back(c.name, std::make_pair(median(tree), median(xvfb)));
  }

  std::printf("\n%-18s %22s %8s\n", "screen", "program + web view", "Xvfb");
  for (const auto& [name, v] : table) std::printf("%-18s %20.1f %% %6.1f %%\n", name.c_str(), v.first, v.second);
  print_loadavg();

  XCloseDisplay(dpy);
  std::error_code ec;
  fs::remove_all(tmp, ec);
  return 0;
}
