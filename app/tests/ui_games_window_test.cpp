// The Games tab of the real front end in WebKitGTK, on the program's own
// back end with a new onboarded installation: the empty library, and every
// cover the page asks for arrives as a picture the engine could decode.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/config.h"
#include "sorvane/app/desktop/desktop.h"
#include "sorvane/platform/assets.h"
#include "sorvane/platform/shell.h"
#include "page_view.h"
#include "test_window.h"
#include "ui_backend.h"

using namespace sorvane;
using nlohmann::json;

namespace {

// What the library shows once the games state and every picture in it are
// in; null until then.
constexpr const char* kLibrary = R"js(JSON.stringify((function () {
  if (!window.GS || ui.tab !== 'games' || GS.st === null || !document.querySelector('.gm-mine')) return null;
  var imgs = [...document.querySelectorAll('#main img')];
  if (!imgs.every(function (i) { return i.complete; })) return null;
  return {
    titles: [...document.querySelectorAll('.gm-posters .gm-ptitle')].map(function (t) { return t.textContent; }),
    empty: (document.querySelector('.gm-mine .empty-title') || {}).textContent || null,
    games: GS.st.chess.length + GS.st.table.length + GS.st.imposter.length,
    covers: [...document.querySelectorAll('.gm-posters img.gm-cover')].map(function (i) {
      return [i.getAttribute('src'), i.naturalWidth];
    }),
    broken: imgs.filter(function (i) { return !(i.naturalWidth > 0); }).map(function (i) { return i.getAttribute('src'); })
  };
})()))js";

// The page's answer to `expression` (a JSON text), polled every 100 ms; the
// loop ends once it is an object.
struct Poll {
  AppHandle* app = nullptr;
  bool busy = false;
  std::string answer;
};

gboolean poll_page(gpointer p) {
  auto* poll = static_cast<Poll*>(p);
  if (!poll->answer.empty()) return G_SOURCE_REMOVE;
  WebKitWebView* view = page_view();
  if (!view || poll->busy) return G_SOURCE_CONTINUE;
  poll->busy = true;
  // Entering the tab as the rail does; again until the games state is in.
  webkit_web_view_evaluate_javascript(
      view, "(function () { var b = document.querySelector('#rail [data-tab=games]'); if (b && ui.tab !== 'games') b.click(); })()", -1,
      nullptr, nullptr, nullptr, nullptr, nullptr);
  webkit_web_view_evaluate_javascript(
      view, kLibrary, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        auto* poll = static_cast<Poll*>(p);
        poll->busy = false;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          g_error_free(error);
          return;
        }
        gchar* text = jsc_value_to_string(value);
        const std::string got = text ? text : "";
        g_free(text);
        g_object_unref(value);
        if (!got.empty() && got.front() == '{') {
          poll->answer = got;
          poll->app->exit(0);
        }
      },
      poll);
  return G_SOURCE_CONTINUE;
}

}  // namespace

TEST(UiGamesWindow, TheRealGamesTabShowsTheEmptyLibraryWithEveryCover) {
  TestWindow window;
  ASSERT_EQ(window.init(), std::nullopt);
  auto [shell, app, back] = window.parts();
  window.start_back_end_on_setup(json::parse(R"({"me": {"name": "Ada", "emoji": "🦊", "color": 1}})"));

  Poll poll;
  poll.app = &app;
  const guint ticker = g_timeout_add(100, poll_page, &poll);
  const guint limit = g_timeout_add_seconds(60, [](gpointer p) -> gboolean {
    static_cast<AppHandle*>(p)->exit(2);
    return G_SOURCE_REMOVE;
  }, &app);
  const int ran = shell.run();
  // Both sources point into this test: none may outlive it.
  for (guint id : {ticker, limit})
    if (g_main_context_find_source_by_id(nullptr, id) != nullptr) g_source_remove(id);
  back.stop();
  ASSERT_EQ(ran, 0) << "the library never showed with all its pictures";

  const json lib = json::parse(poll.answer);
  EXPECT_EQ(lib["titles"], json({"Chess", "Imposter", "Four in a Row", "Reversi", "Bluff Dice", "Dots and Boxes", "Gomoku",
                                 "More games"}));
  EXPECT_EQ(lib["empty"], "No games yet");
  EXPECT_EQ(lib["games"], 0);
  ASSERT_EQ(lib["covers"].size(), 8u) << lib.dump();
  for (const json& cover : lib["covers"]) EXPECT_GT(cover[1].get<int>(), 0) << cover[0];
  EXPECT_EQ(lib["broken"], json::array()) << "every picture of the library decodes";
}
