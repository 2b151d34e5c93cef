// The program's notifier: "changed" merged over 80 ms of (manual) time, and
// desktop notifications through libnotify to a notification server on a
// private session bus.
#include "sorvane/app/desktop/desktop_ui.h"

#include <gio/gio.h>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "sorvane/platform/shell_core.h"
#include "sorvane/testing/fake_notifications.h"
#include "sorvane/testing/session_bus.h"

// GLib's D-Bus connection and libnotify keep process-wide objects to the end.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgio-2.0.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libnotify.so\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 2s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Records each event with the manual time it went out at.
class EventLog : public EventSink {
 public:
  explicit EventLog(std::shared_ptr<ManualTimebase> time) : time_(std::move(time)), start_(time_->now()) {}
  void deliver_event(const std::string& event, const std::string& payload) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      at_.push_back(std::chrono::duration_cast<Millis>(time_->now() - start_));
      events_.push_back(event + " " + payload);
      hook = std::exchange(on_next_, nullptr);
    }
    if (hook) hook();
  }
  std::vector<Millis> at() const {
    std::lock_guard lock(mu_);
    return at_;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  void on_next(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    on_next_ = std::move(hook);
  }

 private:
  std::shared_ptr<ManualTimebase> time_;
  Instant start_;
  mutable std::mutex mu_;
  std::vector<Millis> at_;
  std::vector<std::string> events_;
  std::function<void()> on_next_;
};

class ChangedEvent : public ::testing::Test {
 protected:
  std::shared_ptr<ShellCore> core = std::make_shared<ShellCore>(ShellConfig{});
  AppHandle app{core};
  std::shared_ptr<ManualTimebase> time = std::make_shared<ManualTimebase>();
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>(time);
  DesktopUi ui{app, time};

  void SetUp() override { core->add_sink(log); }

  // Moves time on and gives the runtime a moment to show anything it would do.
  void advance_and_settle(Millis d) {
    time->advance(d);
    std::this_thread::sleep_for(30ms);
  }
};

TEST_F(ChangedEvent, ABurstBecomesOneEventEightyMillisecondsAfterItsFirstCall) {
  for (int i = 0; i < 10; ++i) {
    ui.changed();
    time->advance(Millis(7));
  }  // ten calls within 70 ms
  advance_and_settle(Millis(9));  // 79 ms
  EXPECT_TRUE(log->at().empty());
  time->advance(Millis(1));
  ASSERT_TRUE(eventually([&] { return log->at().size() == 1; }));
  EXPECT_EQ(log->at()[0], Millis(80));
  EXPECT_EQ(log->events()[0], "changed null");

  // A call at 100 ms starts a second burst.
  advance_and_settle(Millis(20));
  ui.changed();
  advance_and_settle(Millis(79));
  EXPECT_EQ(log->at().size(), 1u);
  time->advance(Millis(1));
  ASSERT_TRUE(eventually([&] { return log->at().size() == 2; }));
  EXPECT_EQ(log->at()[1], Millis(180));
}

TEST_F(ChangedEvent, ACallDuringTheEmitGetsAnEventOfItsOwn) {
  log->on_next([&] { ui.changed(); });  // while the first event goes out
  ui.changed();
  time->advance(Millis(80));
  ASSERT_TRUE(eventually([&] { return log->at().size() == 1; }));
  advance_and_settle(Millis(79));
  EXPECT_EQ(log->at().size(), 1u);
  time->advance(Millis(1));
  ASSERT_TRUE(eventually([&] { return log->at().size() == 2; }));
  EXPECT_EQ(log->at(), (std::vector<Millis>{Millis(80), Millis(160)}));
  advance_and_settle(Millis(200));
  EXPECT_EQ(log->at().size(), 2u) << "nothing more was pending";
}

TEST(DesktopUi, OutlivesTheShellQuietly) {
  auto core = std::make_shared<ShellCore>(ShellConfig{});
  auto app = std::make_unique<AppHandle>(core);
  DesktopUi ui(*app);
  app.reset();
  core.reset();
  ui.changed();
  ui.notify("title", "body");
  SUCCEED();
}

// One notification server for the suite on the private session bus, kept to
// the end of the process: libnotify's proxy follows a new owner of the name
// only from a running main loop.
class Notifications : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string* address = private_session_bus();
    if (address == nullptr || server_ != nullptr) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    server_ = new NotificationServer(*address, true);
  }

  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << "dbus-daemon is not available";
    ASSERT_TRUE(server_->ready());
  }

  static inline NotificationServer* server_ = nullptr;

  static ShellConfig config() {
    ShellConfig c;
    c.product_name = "Sorvane";
    return c;
  }
  std::shared_ptr<ShellCore> core = std::make_shared<ShellCore>(config());
  AppHandle app{core};
};

TEST_F(Notifications, ShownOnlyWhileUnfocusedWithThePeersTextEscaped) {
  NotificationServer& server = *server_;
  server.reset(/*markup=*/true);
  DesktopUi ui(app);
  core->focused = true;
  ui.notify("Focused", "not shown");
  core->focused = false;
  ui.notify("<Ann>", "<b>hi</b> & \"you\"");
  ASSERT_TRUE(eventually([&] { return !server.shown().empty(); }, 5s));
  std::this_thread::sleep_for(50ms);
  auto shown = server.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "<Ann>") << "a title is plain text";
  EXPECT_EQ(shown[0].second, "&lt;b&gt;hi&lt;/b&gt; &amp; &quot;you&quot;");
}

TEST_F(Notifications, AServerWithoutMarkupGetsTheTextAsItIs) {
  NotificationServer& server = *server_;
  server.reset(/*markup=*/false);
  DesktopUi ui(app);
  core->focused = false;
  ui.notify("Ann", "<b>hi</b>");
  ASSERT_TRUE(eventually([&] { return !server.shown().empty(); }, 5s));
  EXPECT_EQ(server.shown()[0].second, "<b>hi</b>");
}

}  // namespace
}  // namespace sorvane
