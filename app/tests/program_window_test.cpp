// The program itself, under a display (run through xvfb-run by the window
// suite): its first start on a fresh data folder, the card a phone on the
// simulated air hears from it, and its end on SIGTERM and SIGINT.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "sorvane/app/keys/keys.h"
#include "sorvane/app/messenger/profile.h"
#include "sorvane/app/store/store.h"
#include "sorvane/core/identity.h"
#include "sorvane/testing/child_process.h"
#include "sorvane/testing/files.h"
#include "sorvane/testing/temp_dir.h"
#include "sorvane/test_paths.hpp"

// Last: its macros (None, Status, Success) would rename what other headers declare.
#include <X11/Xlib.h>

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A window of the test's own on the display that holds the keyboard focus,
// as another program the user turned to would.
class OtherWindow {
 public:
  OtherWindow() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 400, 300, 0, 0, 0);
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent event;
    do XWindowEvent(display_, window_, StructureNotifyMask, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }
  ~OtherWindow() {
    if (display_) XCloseDisplay(display_);
  }
  bool open() const { return display_ != nullptr; }
  bool has_focus() const { return focused() == window_; }
  // Whether a window other than this one, the root or none holds the focus.
  bool another_has_focus() const {
    const Window f = focused();
    return f != window_ && f != None && f != PointerRoot && f != DefaultRootWindow(display_);
  }

 private:
  Window focused() const {
    Window f = None;
    int revert = 0;
    XGetInputFocus(display_, &f, &revert);
    return f;
  }

  Display* display_;
  Window window_ = None;
};

TEST(Program, StartsPublishesItsCardAndEndsCleanlyOnSignals) {
  TempDir tmp("sorvane-program", "/tmp");
  const fs::path data = tmp / "nested" / "data";
  const std::map<std::string, std::string> env = {
      {"SORVANE_DATA_DIR", data.string()}, {"SORVANE_SIM_AIR", (tmp / "air").string()},
      {"SORVANE_SIM_NAME", "desk"},       {"SORVANE_LOG", "info"},
      {"SORVANE_LOG_STYLE", "never"},     {"SORVANE_RADIO", "sim"},
  };

  // A first start: the folder, the identity and the database appear; the start line names them.
  {
    ChildProcess app("sorvane", {sorvane::test_paths::program()}, env, tmp / "first.log", ChildProcess::Output::Log);
    ASSERT_TRUE(wait_for([&] { return fs::exists(data / kDatabaseFile); }, 60s)) << app.story();
    EXPECT_TRUE(wait_for([&] { return app.log_text().find("starting") != std::string::npos; }, 10s));
    EXPECT_NE(app.log_text().find("Sorvane 0.1.0 starting: data folder " + data.string() + ", radio sim"),
              std::string::npos)
        << app.log_text();
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / kIdentityFileName), 0600u);
    std::this_thread::sleep_for(500ms);  // the set-up has run on
    ASSERT_TRUE(app.signal(SIGTERM));
    EXPECT_EQ(app.wait_exit(std::chrono::steady_clock::now() + 20s), 0) << app.story();
  }
  EXPECT_FALSE(fs::exists(data / "sorvane.db-wal")) << "the database was closed";
  auto keys = decode_identity(read_file(data / kIdentityFileName));
  ASSERT_TRUE(keys.has_value());
  const std::string id = peer_id_text(keys->id());

  // With a saved name, a phone nearby hears a card that verifies to this peer id.
  {
    Db db = open_store(data).value();
    CardFields me;
    me.name = "Desk";
    me.emoji = "e";
    ASSERT_TRUE(put_pref(db, kPrefMe, card_fields_json(me)));
  }
  ChildProcess phone("phone", {sorvane::test_paths::phone_binary(), "--name", "phone", "--air", (tmp / "air").string()}, env,
                     tmp / "phone.log");
  ASSERT_TRUE(phone.next_line_starting("phone phone on", std::chrono::steady_clock::now() + 20s)) << phone.story();
  for (int sig : {SIGINT, SIGTERM}) {
    ChildProcess app("sorvane", {sorvane::test_paths::program()}, env, tmp / ("run" + std::to_string(sig) + ".log"),
                     ChildProcess::Output::Log);
    EXPECT_TRUE(phone.next_line_starting("card of Desk (" + id + ")", std::chrono::steady_clock::now() + 60s))
        << phone.story() << app.story();
    ASSERT_TRUE(app.signal(sig));
    EXPECT_EQ(app.wait_exit(std::chrono::steady_clock::now() + 20s), 0) << app.story();
  }
  // Two starts with the same profile: the card kept its first version.
  Db db = open_store(data).value();
  EXPECT_EQ(get_pref(db, kPrefCardVer), "1");
}

// One program per data folder: a second start on a folder in use ends at
// once, before it opens a window, brings the first's window forward, and the
// first goes on with its identity and its link; a first that crashed leaves
// no lock behind.
TEST(Program, ASecondStartOnTheSameFolderEndsAtOnceAndTheFirstGoesOn) {
  TempDir tmp("sorvane-twice", "/tmp");
  const fs::path data = tmp / "data";
  std::map<std::string, std::string> env = {
      {"SORVANE_DATA_DIR", data.string()}, {"SORVANE_SIM_AIR", (tmp / "air").string()},
      {"SORVANE_SIM_NAME", "first"},      {"SORVANE_LOG", "info"},
      {"SORVANE_LOG_STYLE", "never"},     {"SORVANE_RADIO", "sim"},
  };
  // A name, so that the phone prints the card it hears.
  fs::create_directory(data);
  ::chmod(data.c_str(), 0700);
  {
    Db db = open_store(data).value();
    CardFields me;
    me.name = "Desk";
    me.emoji = "e";
    ASSERT_TRUE(put_pref(db, kPrefMe, card_fields_json(me)));
  }
  ChildProcess phone("phone", {sorvane::test_paths::phone_binary(), "--name", "phone", "--air", (tmp / "air").string()},
                     env, tmp / "phone.log");
  ASSERT_TRUE(phone.next_line_starting("phone phone on", std::chrono::steady_clock::now() + 20s)) << phone.story();

  ChildProcess first("first", {sorvane::test_paths::program()}, env, tmp / "first.log", ChildProcess::Output::Log);
  ASSERT_TRUE(phone.next_line_starting("card of Desk (", std::chrono::steady_clock::now() + 60s))
      << phone.story() << first.story();
  const std::string key = read_file(data / kIdentityFileName);
  ASSERT_TRUE(decode_identity(key).has_value());

  // The user has turned to another program since.
  OtherWindow other;
  ASSERT_TRUE(other.open());
  ASSERT_TRUE(other.has_focus());

  env["SORVANE_SIM_NAME"] = "second";
  const auto started = std::chrono::steady_clock::now();
  {
    ChildProcess second("second", {sorvane::test_paths::program()}, env, tmp / "second.log",
                        ChildProcess::Output::Log);
    EXPECT_EQ(second.wait_exit(started + 20s), 1) << second.story();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "it ends at once";
    const std::string said = second.log_text();
    EXPECT_NE(said.find("Sorvane failed to start: it is already running with the data folder " + data.string() + "\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("starting"), std::string::npos) << "no set-up ran: " << said;
  }
  // The second start brought the first's window forward: it took the focus.
  EXPECT_TRUE(wait_for([&] { return first.log_text().find("brought forward") != std::string::npos; }, 10s))
      << first.story();
  EXPECT_TRUE(wait_for([&] { return other.another_has_focus(); }, 10s)) << first.story();
  // Nothing of the second reaches the phone, and the first keeps its link.
  EXPECT_FALSE(phone.next_line(
      [](const std::string& line) {
        return line.find("second") != std::string::npos || line.starts_with("link first closed");
      },
      std::chrono::steady_clock::now() + 3s))
      << phone.story();
  EXPECT_EQ(read_file(data / kIdentityFileName), key);
  EXPECT_FALSE(first.wait_exit(std::chrono::steady_clock::now()).has_value()) << "the first runs on";

  // A crash lets the folder go: the next start runs, as the same peer.
  ASSERT_TRUE(first.signal(SIGKILL));
  EXPECT_EQ(first.wait_exit(std::chrono::steady_clock::now() + 20s), 128 + SIGKILL);
  env["SORVANE_SIM_NAME"] = "third";
  ChildProcess third("third", {sorvane::test_paths::program()}, env, tmp / "third.log", ChildProcess::Output::Log);
  EXPECT_TRUE(phone.next_line_starting("card of Desk (" + peer_id_text(decode_identity(key)->id()) + ")",
                                       std::chrono::steady_clock::now() + 60s))
      << phone.story() << third.story();
  ASSERT_TRUE(third.signal(SIGTERM));
  EXPECT_EQ(third.wait_exit(std::chrono::steady_clock::now() + 20s), 0) << third.story();
  EXPECT_EQ(read_file(data / kIdentityFileName), key);
}

}  // namespace
}  // namespace sorvane
