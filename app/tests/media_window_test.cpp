// The window's media scheme seen from the real front end in the real
// WebKitGTK window, under a display (xvfb-run): the program's own back end
// (ui_backend.h) is seeded with a conversation holding a finished photo and
// a voice note, and the page loads the photo into an <img>, fetches a byte
// range of it, and plays the voice note from the blob: address it fetches it
// into, seeking inside it.
//
// Each check is one async function run in the page once it shows the
// seeded installation; its answer comes back as JSON.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sorvane/app/commands/commands.h"
#include "sorvane/app/config.h"
#include "sorvane/app/desktop/desktop.h"
#include "sorvane/app/messenger/feature_media.h"
#include "sorvane/platform/assets.h"
#include "sorvane/platform/shell.h"
#include "page_view.h"
#include "test_window.h"
#include "ui_backend.h"

using namespace sorvane;
using nlohmann::json;

namespace {

constexpr const char* kPhoto = "seedphoto01";
constexpr const char* kVoice = "seedvoice01";

json media_seed() {
  return json::parse(R"({
    "me": { "name": "Ada", "emoji": "🦊", "color": 1 },
    "peers": [ { "key": "mira", "seed": 101, "name": "Mira", "emoji": "🌻", "color": 3,
                 "reach": { "hops": 1, "rssi": -50 } } ],
    "chats": [ { "with": "mira", "messages": [
      { "id": "seedphoto01", "from": "mira", "at": -30, "photo": { "w": 640, "h": 480 } },
      { "id": "seedvoice01", "from": "mira", "at": -20, "voice": { "dur": 8000 } } ] } ]
  })");
}

// What one page run leaves: the check's answer, the bytes of the seeded
// files as the back end keeps them, and where it stuck when it did.
struct PageRun {
  json answer;
  std::string photo_bytes;
  std::string stuck;
};

// Shared with the callbacks, which may come after the loop has ended.
struct Driver {
  AppHandle* app = nullptr;
  std::string body;
  bool ready = false;
  bool asked = false;
  bool busy = false;
  bool over = false;
  std::string answer;
  std::string error;
};

void on_ready_answer(GObject* source, GAsyncResult* result, gpointer p) {
  std::unique_ptr<std::shared_ptr<Driver>> held(static_cast<std::shared_ptr<Driver>*>(p));
  Driver& d = **held;
  d.busy = false;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (value) {
    d.ready = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    g_object_unref(value);
  }
}

void on_check_answer(GObject* source, GAsyncResult* result, gpointer p) {
  std::unique_ptr<std::shared_ptr<Driver>> held(static_cast<std::shared_ptr<Driver>*>(p));
  Driver& d = **held;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    gchar* text = jsc_value_to_string(value);
    d.answer = text ? text : "";
    g_free(text);
    g_object_unref(value);
  } else {
    d.error = error ? error->message : "no answer";
    if (error) g_error_free(error);
  }
  if (!d.over) {
    d.over = true;
    d.app->exit(0);
  }
}

gboolean drive(gpointer p) {
  auto& d = **static_cast<std::shared_ptr<Driver>*>(p);
  if (d.over) return G_SOURCE_REMOVE;
  WebKitWebView* view = page_view();
  if (!view || d.busy || d.asked) return G_SOURCE_CONTINUE;
  d.busy = true;
  if (!d.ready) {
    webkit_web_view_evaluate_javascript(view, "!!(window.S && S.onboarded && S.chats.length > 0)", -1, nullptr, nullptr,
                                        nullptr, on_ready_answer, new std::shared_ptr<Driver>(*static_cast<std::shared_ptr<Driver>*>(p)));
    return G_SOURCE_CONTINUE;
  }
  d.asked = true;
  const std::string body = "return JSON.stringify(await (async function () {\n" + d.body + "\n})());";
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_check_answer, new std::shared_ptr<Driver>(*static_cast<std::shared_ptr<Driver>*>(p)));
  return G_SOURCE_CONTINUE;
}

// The real front end on a back end filled from the seed; once the page shows
// the installation, `body` (the body of an async function) runs in it.
PageRun run_in_page(const std::string& body) {
  PageRun out;
  TestWindow window;
  if (auto error = window.init()) {
    ADD_FAILURE() << *error;
    return out;
  }
  auto [shell, app, back] = window.parts();
  window.start_back_end_on_setup(media_seed());

  auto driver = std::make_shared<Driver>();
  driver->app = &app;
  driver->body = body;
  auto* tick_data = new std::shared_ptr<Driver>(driver);
  const guint tick = g_timeout_add_full(G_PRIORITY_DEFAULT, 100, drive, tick_data,
                                        [](gpointer p) { delete static_cast<std::shared_ptr<Driver>*>(p); });
  auto* limit_data = new std::shared_ptr<Driver>(driver);
  const guint limit = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, 60,
      [](gpointer p) -> gboolean {
        auto& d = **static_cast<std::shared_ptr<Driver>*>(p);
        if (!d.over) {
          d.over = true;
          d.app->exit(2);
        }
        return G_SOURCE_REMOVE;
      },
      limit_data, [](gpointer p) { delete static_cast<std::shared_ptr<Driver>*>(p); });
  const int code = shell.run();
  // Either may have ended itself (the limit, or the tick once the run was over).
  for (guint source : {tick, limit})
    if (g_main_context_find_source_by_id(nullptr, source) != nullptr) g_source_remove(source);
  if (code != 0) out.stuck = driver->ready ? "no answer from the check in time" : "the page never showed the seeded chat";
  if (!driver->error.empty()) out.stuck = "the check failed: " + driver->error;
  if (!driver->answer.empty()) out.answer = json::parse(driver->answer, nullptr, false);

  if (auto m = back.messenger()) {
    std::ifstream file(m->dir / kMediaFolder / kPhoto, std::ios::binary);
    out.photo_bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  back.stop();
  return out;
}

// The page's helpers: the seeded chat opened, and waiting for a condition.
const std::string kOpenMira = R"JS(
  const until = async (what, test) => {
    for (let i = 0; i < 150; i++) {
      const v = test();
      if (v) return v;
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error('waited in vain for ' + what);
  };
  openChat(S.chats.find((c) => c.name === 'Mira').id);
)JS";

TEST(MediaWindow, APhotoOfTheMediaSchemeLoadsIntoTheConversationsImage) {
  PageRun run = run_in_page(kOpenMira + R"JS(
    const img = await until('the finished photo', () => {
      const i = document.querySelector('.photo[data-fid="seedphoto01"] img');
      return i && i.complete && i.naturalWidth > 0 ? i : null;
    });
    return { src: img.getAttribute('src'), width: img.naturalWidth, height: img.naturalHeight };
  )JS");
  ASSERT_EQ(run.stuck, "");
  EXPECT_EQ(run.answer, (json{{"src", "sormedia://localhost/seedphoto01"}, {"width", 640}, {"height", 480}}))
      << run.answer.dump();
}

TEST(MediaWindow, AFetchWithARangeGets206AndThoseBytes) {
  PageRun run = run_in_page(R"JS(
    const url = mediaUrl('seedphoto01');
    const part = await fetch(url, { headers: { Range: 'bytes=10-19' } });
    const whole = await fetch(url);
    const bytes = async (r) => Array.from(new Uint8Array(await r.arrayBuffer()));
    return {
      part: { status: part.status, bytes: await bytes(part) },
      whole: { status: whole.status, type: whole.headers.get('Content-Type'), length: (await bytes(whole)).length },
      missing: (await fetch(mediaUrl('nosuchfile01'))).status,
    };
  )JS");
  ASSERT_EQ(run.stuck, "");
  ASSERT_GT(run.photo_bytes.size(), 20u) << "the seeded photo is not in the media folder";
  json expected_part = json::array();
  for (std::size_t i = 10; i < 20; ++i) expected_part.push_back(static_cast<unsigned char>(run.photo_bytes[i]));
  EXPECT_EQ(run.answer["part"], (json{{"status", 206}, {"bytes", expected_part}})) << run.answer.dump();
  EXPECT_EQ(run.answer["whole"],
            (json{{"status", 200}, {"type", "image/webp"}, {"length", run.photo_bytes.size()}}));
  EXPECT_EQ(run.answer["missing"], 404);
}

// WebKitGTK plays media through GStreamer: without its Ogg and Opus plugins
// (gstreamer1.0-plugins-base) and an audio output (gstreamer1.0-plugins-good)
// the page offers "Open" instead of playing, and there is nothing to check.
TEST(MediaWindow, AVoiceNotePlaysFromItsBlobAndSeeksToFourSeconds) {
  PageRun run = run_in_page(kOpenMira + R"JS(
    if (!document.createElement('audio').canPlayType('audio/ogg; codecs=opus')) return { skip: 'no Ogg Opus player' };
    const button = await until('the voice note', () => document.querySelector('.voice[data-voice="seedvoice01"] [data-act="voice-play"]'));
    // The page lets go of a player that failed: keep each one made, and what
    // play() was refused with, to say why.
    const made = [], refused = [];
    const Made = window.Audio;
    window.Audio = function (...x) { const m = new Made(...x); made.push(m); return m; };
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      const p = play.call(this);
      p.catch((e) => refused.push(String(e)));
      return p;
    };
    const why = () => {
      const m = made[made.length - 1];
      if (!m) return 'no player was made';
      return [m.error ? 'media error ' + m.error.code + ' ' + m.error.message : 'no media error',
              'network state ' + m.networkState, 'ready state ' + m.readyState,
              refused.length ? 'play() refused: ' + refused.join('; ') : 'play() not refused'].join(', ');
    };
    button.click();
    const a = await until('the note playing', () => {
      if (voice.failed.has('seedvoice01')) throw new Error('the player failed: ' + why());
      return voice.audio && !voice.audio.paused && voice.audio.currentTime > 0 ? voice.audio : null;
    });
    const src = a.src;
    const duration = a.duration;
    const seeked = new Promise((r) => a.addEventListener('seeked', () => r(a.currentTime), { once: true }));
    await voiceToggle('seedvoice01', 0.5);
    const at = await Promise.race([seeked, new Promise((r) => setTimeout(() => r(-1), 10000))]);
    await until('playing on after the seek', () => a.currentTime > at && !a.paused);
    return { blob: src.startsWith('blob:') && src === voice.url, duration, at };
  )JS");
  if (run.answer.is_object() && run.answer.contains("skip"))
    GTEST_SKIP() << "this WebKitGTK cannot play Ogg Opus: GStreamer's ogg and opus plugins (gstreamer1.0-plugins-base) "
                    "are not installed";
  ASSERT_EQ(run.stuck, "");
  EXPECT_EQ(run.answer["blob"], true) << run.answer.dump();
  EXPECT_NEAR(run.answer.value("duration", 0.0), 8.0, 0.05) << run.answer.dump();
  EXPECT_NEAR(run.answer.value("at", 0.0), 4.0, 0.05) << run.answer.dump();
}

}  // namespace
