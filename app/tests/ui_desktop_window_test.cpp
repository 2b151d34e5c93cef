// The desktop services around the real front end in the real window, under a
// display (xvfb-run) with a private session bus: notifications only while
// another window has the focus, with the peer's text escaped; an erase that
// ends the program for a restart that starts on the welcome screen, its
// window where the user left it; and files dragged in from another window,
// which reach the page as "drag-drop" and become paths the page may send.
//
// The page is driven and read through its own script interface (T.invoke,
// T.listen, the page's globals), evaluated in the web view; the pointer is
// moved with XTest (xtest_pointer.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/config.h"
#include "sorvane/app/desktop/desktop.h"
#include "sorvane/app/messenger/profile.h"
#include "sorvane/app/store/store.h"
#include "sorvane/app/tasks/setup.h"
#include "sorvane/platform/assets.h"
#include "sorvane/platform/shell.h"
#include "sorvane/platform/window_geometry.h"
#include "sorvane/testing/fake_notifications.h"
#include "sorvane/testing/scoped_env.h"
#include "sorvane/testing/session_bus.h"
#include "sorvane/testing/temp_dir.h"
#include "page_view.h"
#include "test_window.h"
#include "ui_backend.h"
#include "xtest_pointer.h"

using namespace sorvane;
using nlohmann::json;

namespace {

// The toplevel of the window "main".
GtkWindow* main_window() {
  WebKitWebView* view = page_view();
  return view ? GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))) : nullptr;
}

// A small window at the screen's corner, away from "main" (centred).
GtkWidget* corner_window(const char* title) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), title);
  gtk_window_set_default_size(GTK_WINDOW(w), 60, 60);
  gtk_window_move(GTK_WINDOW(w), 0, 0);
  return w;
}

json seed_with_one_person() {
  return json::parse(R"({
    "me": { "name": "Ada", "emoji": "🦊", "color": 1 },
    "peers": [ { "key": "mira", "seed": 101, "name": "Mira", "emoji": "🌻", "color": 3,
                 "reach": { "hops": 1, "rssi": -50 } } ]
  })");
}

// The drag source's answer: the file's URI.
void offer_uri(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uri) {
  gchar* uris[] = {static_cast<gchar*>(uri), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

bool stored_text(TestBackEnd& back, const std::string& body) {
  auto m = back.messenger();
  if (!m) return false;
  auto db = db_lock(*m);
  Stmt stmt = db->prepare("SELECT COUNT(*) FROM messages WHERE body=?1");
  return stmt && stmt.bind_text(1, body) && stmt.step() == Stmt::Step::Row && stmt.column_int(0) > 0;
}

class UiDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string* bus = private_session_bus();
    if (!bus || notifications_) return;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1);
    // Kept to the end of the process: libnotify's proxy follows a new owner
    // of the name only from a running main loop.
    notifications_ = new NotificationServer(*bus, true);
  }
  void SetUp() override {
    if (!notifications_) GTEST_SKIP() << "dbus-daemon is not available";
    ASSERT_TRUE(notifications_->ready());
    notifications_->reset(true);
  }
  static inline NotificationServer* notifications_ = nullptr;
};

TEST_F(UiDesktop, NotifiesOnlyWhileAnotherWindowHasTheFocusWithThePeersTextEscaped) {
  TestWindow window;
  ASSERT_EQ(window.init(), std::nullopt);
  auto [shell, app, back] = window.parts();
  shell.set_setup([&](AppHandle& a) {
    a.on_focus_changed([&back](bool focused) {
      if (auto m = back.messenger()) on_window_focus(*m, focused);
    });
    return back.start(seed_with_one_person());
  });

  const std::string evil = "<b>x</b> & <a href=y>";
  GtkWidget* other = nullptr;
  std::size_t shown_unfocused = 0;
  Script s(app);
  s.step("the page shows the seeded installation", [&] { return s.js_true("window.S && S.onboarded && S.nearby.length === 1"); },
         [&] { gtk_window_present(main_window()); });
  s.step("the window has the focus", [&] { return app.window_focused(); },
         [&] {
           other = corner_window("other");
           gtk_widget_show_all(other);
           gtk_window_present(GTK_WINDOW(other));
         });
  s.step("the other window takes the focus", [&] { return !app.window_focused(); },
         [&] { ASSERT_FALSE(back.deliver("mira", evil).has_value()); });
  s.step("a notification", [&] { return !notifications_->shown().empty(); });
  s.step("a moment for a second one", [&, t = 0]() mutable { return ++t > 10; },
         [&] {
           shown_unfocused = notifications_->shown().size();
           gtk_window_present(main_window());
         });
  s.step("the window has the focus again", [&] { return app.window_focused(); },
         [&] { ASSERT_FALSE(back.deliver("mira", "while you look").has_value()); });
  s.step("the second message is stored", [&] { return stored_text(back, "while you look"); });
  s.step("a moment for a notification", [&, t = 0]() mutable { return ++t > 10; });
  s.start(90);
  EXPECT_EQ(shell.run(), 0) << "stuck at: " << s.stuck;
  back.stop();
  if (other) gtk_widget_destroy(other);

  EXPECT_EQ(shown_unfocused, 1u);
  auto shown = notifications_->shown();
  ASSERT_EQ(shown.size(), 1u) << "nothing is shown while the window has the focus";
  EXPECT_EQ(shown[0].first, "Mira");
  EXPECT_EQ(shown[0].second, "&lt;b&gt;x&lt;/b&gt; &amp; &lt;a href=y&gt;");
}

// The program's own set-up hook and end (desktop.h) on a data folder whose
// profile is saved: the page erases everything through T.invoke("wipe"), the
// window loop ends asking for a restart, and the next start of the program
// on that folder shows the welcome screen in a window of the size and place
// the first one had.
TEST_F(UiDesktop, ErasingEndsTheProgramForARestartThatStartsOnTheWelcomeScreen) {
  TempDir tmp("sorvane-ui-wipe");
  const std::filesystem::path data = tmp.path() / "data";
  ScopedEnv env_dir("SORVANE_DATA_DIR", data.c_str());
  ScopedEnv env_radio("SORVANE_RADIO", "sim");
  ScopedEnv env_air("SORVANE_SIM_AIR", (tmp.path() / "air").c_str());
  ScopedEnv env_name("SORVANE_SIM_NAME", "desk");
  ASSERT_TRUE(make_data_folder(DataDir{data.string(), false}));
  {
    Db db = open_store(data).value();
    CardFields me;
    me.name = "Ada";
    me.emoji = "🦊";
    ASSERT_TRUE(put_pref(db, kPrefMe, card_fields_json(me)));
  }

  // One start of the program, as main() runs it, driven by `drive`: the
  // window as the one before left it, taken from the environment; what the
  // window looked like when the loop ended goes to `left`.
  std::optional<WindowGeometry> left;
  auto run_program = [&left](const std::function<void(Script&)>& drive) {
    ShellConfig config = app_config(embedded_ui());
    config.window.restore = take_restart_geometry();
    Shell shell(std::move(config));
    EXPECT_EQ(shell.init(), std::nullopt);
    shell.register_scheme(std::string(kMediaScheme), media_scheme_handler);
    shell.set_setup(setup);
    shell.set_invoke_handler(command_handler(shell.handle()));
    Script s(shell.handle());
    drive(s);
    s.start(90);
    const int code = shell.run();
    finish(shell.handle());
    left = shell.window_geometry();
    EXPECT_TRUE(s.stuck.empty()) << "stuck at: " << s.stuck;
    return code;
  };
  // The window's size and place as the window system has them.
  auto placed = [] {
    std::array<int, 4> r{};
    if (GtkWindow* w = main_window()) {
      gtk_window_get_size(w, &r[0], &r[1]);
      gtk_window_get_position(w, &r[2], &r[3]);
    }
    return r;
  };
  // Neither the default size nor the centre of the 1280x1024 screen.
  const std::array<int, 4> moved{900, 640, 37, 41};

  EXPECT_EQ(run_program([&](Script& s) {
              s.step("the saved profile is shown", [&] {
                return s.js_true("window.S && S.onboarded && !document.getElementById('app').classList.contains('bare')");
              }, [&] {
                gtk_window_resize(main_window(), moved[0], moved[1]);
                gtk_window_move(main_window(), moved[2], moved[3]);
              });
              s.step("the window is moved and resized", [&] { return placed() == moved; },
                     [&] { s.run("T.invoke('wipe', {})"); });
              // The erase ends the window loop itself; this step never comes true.
              s.step("the program ends", [] { return false; });
            }),
            0);
  EXPECT_TRUE(restart_requested());
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(*left, (WindowGeometry{moved[0], moved[1], false, moved[2], moved[3]}));
  // Handed to the new process as main() hands it.
  ScopedEnv handed(kRestartWindowEnv, format_window_geometry(*left).c_str());
  {
    Db db = open_store(data).value();
    EXPECT_EQ(get_pref(db, kPrefMe), std::nullopt) << "the profile was erased";
  }

  std::string welcome;
  std::array<int, 4> again{};
  EXPECT_EQ(run_program([&](Script& s) {
              s.step("the welcome screen without the rail", [&] {
                welcome = s.js("[S.onboarded, document.getElementById('app').classList.contains('bare'), "
                               "!!document.querySelector('#main .welcome'), document.getElementById('rail').childElementCount]");
                return welcome == "[false,true,true,0]";
              }, [&] { again = placed(); });
            }),
            0)
      << welcome;
  EXPECT_EQ(again, moved) << "the restarted window's size and place";
  EXPECT_EQ(std::getenv(kRestartWindowEnv), nullptr) << "read once, then gone";
}

TEST_F(UiDesktop, AFileDraggedFromAnotherWindowReachesThePageAndMayThenBeSent) {
  TempDir tmp("sorvane-ui-drag");
  const std::filesystem::path file = tmp.path() / "holiday photo.txt";
  std::ofstream(file) << "a file to send";
  gchar* file_uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  const std::string uri = file_uri;
  g_free(file_uri);

  TestWindow window;
  ASSERT_EQ(window.init(), std::nullopt);
  auto [shell, app, back] = window.parts();
  window.start_back_end_on_setup();

  // The drag source: a window offering the file as text/uri-list.
  GtkWidget* source = corner_window("files");
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_uri), const_cast<char*>(uri.c_str()));

  int at_x = 0, at_y = 0, to_x = 0, to_y = 0, moves = 0;
  Script s(app);
  s.step("the page listens for drops", [&] { return s.js_true("window.S && typeof T === 'object'"); }, [&] {
    s.run("window.__drops = []; T.listen('drag-drop', function (e) { window.__drops.push(e.payload); });");
    gtk_widget_show_all(source);
    gtk_window_present(GTK_WINDOW(source));
  });
  s.step("both windows are on the screen", [&] {
    GtkWindow* main = main_window();
    if (!main || !gtk_widget_get_mapped(source) || !gtk_widget_get_window(source)) return false;
    gdk_window_get_origin(gtk_widget_get_window(source), &at_x, &at_y);
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(main)), &to_x, &to_y);
    at_x += 30, at_y += 30;
    to_x += gtk_widget_get_allocated_width(GTK_WIDGET(main)) / 2;
    to_y += gtk_widget_get_allocated_height(GTK_WIDGET(main)) / 2;
    return true;
  }, [&] {
    pointer_to(at_x, at_y);
  });
  s.step("press on the file", [&, t = 0]() mutable { return ++t > 2; }, [&] { pointer_button(true); });
  // A drag starts after the pointer has moved a few pixels; then it travels
  // across in small steps, as a hand would move it.
  s.step("drag across", [&] {
    ++moves;
    pointer_to(at_x + (to_x - at_x) * moves / 20, at_y + (to_y - at_y) * moves / 20);
    return moves >= 20;
  });
  s.step("hover over the page", [&, t = 0]() mutable {
    pointer_to(to_x + (t % 2), to_y);
    return ++t > 5;
  }, [&] { pointer_button(false); });
  std::string drops;
  s.step("the page hears the drop", [&] {
    drops = s.js("window.__drops");
    return drops != "" && drops != "[]";
  });
  s.start(90);
  EXPECT_EQ(shell.run(), 0) << "stuck at: " << s.stuck << "; drops " << drops;

  auto got = json::parse(drops.empty() ? "[]" : drops);
  ASSERT_EQ(got.size(), 1u) << drops;
  EXPECT_EQ(got[0]["paths"], json::array({file.string()}));
  // The dropped path, and only it, is now one the page may send.
  EXPECT_TRUE(app.page_paths().allowed(PathUse::send, file.string()));
  auto m = back.messenger();
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->platform.page_path(PathUse::send, file.string()));
  EXPECT_FALSE(m->platform.page_path(PathUse::send, (tmp.path() / "other.txt").string()));
  EXPECT_FALSE(m->platform.page_path(PathUse::save, file.string()));
  back.stop();
  gtk_widget_destroy(source);
}

}  // namespace
