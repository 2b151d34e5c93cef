/*
 * Exercises ShellCore's handling of page messages. It parses IPC messages, routes commands to a
 * CommandRegistry handler or to the built-in plugin commands, and checks access by window label
 * and page locality. It also covers event subscription and delivery to page sinks, dialog
 * forwarding and the paths dialogs grant, and responder rules. Most tests drive the core through
 * CoreFixture::send, which passes one message with a FakePage and records the answer through
 * recorder. Data-directory resolution, the grant list, headers and destruction from the core's own
 * threads are checked separately.
 */
#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <set>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "sorvane/platform/shell_core.h"
#include "sorvane/platform/shell_paths.h"

using namespace sorvane;
using nlohmann::json;

namespace {

// A page that records what reaches it.
class FakePage : public PageLink {
 public:
  // The core sees these through label() and local(); tests change them to trigger refusals.
  std::string label_ = "main";
  bool local_ = true;
  std::vector<std::string> events;
  std::string label() const override { return label_; }
  bool local() const override { return local_; }
  // Only events that event_message turns into a message are kept, so events holds the messages as
  // the page would receive them.
  void deliver_event(const std::string& event, const std::string& payload) override {
    if (auto m = event_message(event, payload)) events.push_back(*m);
  }
  std::optional<json> dialog_answer;  // what the user picks; unset: the call echoed back
  // Without a preset answer, the responder gets the request back, so tests can see which dialog
  // kind and options arrived.
  void open_dialog(bool save, const json& options, CommandResponder r) override {
    if (dialog_answer) return r.resolve(*dialog_answer);
    r.resolve(json{{"save", save}, {"options", options}});
  }
};

// count tells how many times the responder fired; a call never answered leaves it at 0.
struct Answer {
  bool ok = false;
  std::string text;
  int count = 0;
};

// The lambda holds a reference, so the Answer must outlive every copy of the responder that could
// still fire.
CommandResponder recorder(Answer& a) {
  return CommandResponder([&a](bool ok, std::string text) {
    a.ok = ok;
    a.text = std::move(text);
    ++a.count;
  });
}

struct CoreFixture : ::testing::Test {
  // Each test gets its own core, handle and page. No invoke handler is set until a test sets one.
  std::shared_ptr<ShellCore> core = std::make_shared<ShellCore>(ShellConfig{"Sorvane", "0.1.0", "com.k47.sorvane.desktop",
                                                                            WindowConfig{.title = "Sorvane"}, "", nullptr});
  AppHandle app{core};
  std::shared_ptr<FakePage> page = std::make_shared<FakePage>();

  // Only answers given during handle_message are recorded before this returns. A deferred answer
  // leaves count at 0.
  Answer send(const std::string& message) {
    Answer a;
    core->handle_message(message, *page, recorder(a), app);
    return a;
  }
};

}  // namespace

TEST(DataDir, FollowsTheVariableThenTheApplicationDataFolder) {
  struct Case {
    const char *var, *xdg, *home;
    std::optional<DataDir> want;
  } cases[] = {
      {"", "/x", "/h", DataDir{"", false}},  // empty counts as set: the current directory
      {"rel/dir", nullptr, "/h", DataDir{"rel/dir", false}},
      {nullptr, "/x", "/h", DataDir{"/x/com.k47.sorvane.desktop", true}},
      {nullptr, "", "/h", DataDir{"/h/.local/share/com.k47.sorvane.desktop", true}},
      {nullptr, nullptr, "/h", DataDir{"/h/.local/share/com.k47.sorvane.desktop", true}},
      {nullptr, nullptr, nullptr, std::nullopt},
      {nullptr, nullptr, "", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = resolve_data_dir(c.var, c.xdg, c.home, "com.k47.sorvane.desktop");
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (c.var ? c.var : "(unset)");
    if (got) {
      EXPECT_EQ(got->path, c.want->path);
      EXPECT_EQ(got->is_default, c.want->is_default);
    }
  }
}

TEST(Grant, ListsTheWindowsModuleCommands) {
  auto keys = granted_module_commands();
  // The total and the per-module split are pinned, so a change to the grant list must update both.
  EXPECT_EQ(keys.size(), 111u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()).size(), keys.size());
  std::map<std::string, int> per_module;
  // For a key such as plugin:menu|x, substr(7) skips "plugin:" (7 characters) and takes everything
  // up to the bar, giving menu.
  for (auto k : keys) per_module[std::string(k.substr(7, k.find('|') - 7))]++;
  EXPECT_EQ(per_module, (std::map<std::string, int>{{"app", 8}, {"dialog", 2}, {"event", 4}, {"image", 5},
                                                    {"menu", 22}, {"notification", 17}, {"path", 8}, {"resources", 1},
                                                    {"tray", 12}, {"webview", 4}, {"window", 28}}));
}

TEST(Grant, AllowsOnlyTheMainWindowFromLocalPages) {
  struct Case {
    const char* key;
    const char* window;
    bool local;
    bool allowed;
  } cases[] = {
      {"plugin:event|listen", "main", true, true},
      {"plugin:dialog|open", "main", true, true},
      {"plugin:dialog|save", "main", true, true},
      {"plugin:window|title", "main", true, true},
      {"plugin:dialog|message", "main", true, false},
      {"plugin:dialog|ask", "main", true, false},
      {"plugin:opener|open_url", "main", true, false},
      {"plugin:opener|open_path", "main", true, false},
      {"plugin:window|set_title", "main", true, false},
      {"plugin:window|close", "main", true, false},
      {"plugin:event|listen", "other", true, false},
      {"plugin:event|listen", "main", false, false},
      {"plugin:event|listen ", "main", true, false},
      {"plugin:Event|listen", "main", true, false},
  };
  // Allowed only when the key is granted exactly, the window is main and the page is local. A
  // trailing space or a case change is refused.
  for (const auto& c : cases)
    EXPECT_EQ(module_command_allowed(c.key, c.window, c.local), c.allowed) << c.key << " " << c.window;
}

TEST_F(CoreFixture, CallsReachTheHandlerOrAreRefusedWithTheShellsTexts) {
  std::string seen_window;
  CommandRegistry reg;
  reg.add("snapshot", [&](CommandCall& c) {
    seen_window = c.window;
    c.responder.resolve_json("{\"a\":1}");
  });
  reg.add("late", [](CommandCall&) {});  // takes the call and answers later (or never)
  reg.add("throws", [](CommandCall&) -> void { throw std::runtime_error("boom"); });
  // Traced below: registry names match case-sensitively, and a handler that keeps the call leaves
  // count 0. A thrown exception becomes a generic failure, and plugin:app|version answers the
  // configured version as a JSON string. Malformed JSON, a non-string cmd or a raw byte above 255
  // are invalid messages.
  core->set_invoke_handler(reg.handler());

  struct Case {
    const char* message;
    bool ok;
    const char* text;
    int count;
  } cases[] = {
      {R"({"cmd":"snapshot","args":{}})", true, R"({"a":1})", 1},
      {R"({"cmd":"Snapshot","args":{}})", false, "Command Snapshot not found", 1},
      {R"({"cmd":"","args":{}})", false, "Command  not found", 1},
      {R"({"cmd":"late","args":{}})", false, "", 0},
      {R"({"cmd":"throws"})", false, "command throws failed", 1},
      {R"({"cmd":"plugin:opener|open_url","args":{"url":"https://x"}})", false,
       "Command plugin:opener|open_url not allowed by ACL", 1},
      {R"({"cmd":"plugin:app|version"})", true, R"("0.1.0")", 1},
      {R"({"cmd":"plugin:app|bundle_type"})", false, "Command plugin:app|bundle_type not found", 1},
      {R"(not json)", false, "invalid IPC message", 1},
      {R"({"cmd":5})", false, "invalid IPC message", 1},
      {R"({"cmd":"snapshot","raw":[1,256]})", false, "invalid IPC message", 1},
  };
  for (const auto& c : cases) {
    Answer a = send(c.message);
    EXPECT_EQ(a.count, c.count) << c.message;
    if (c.count) {
      EXPECT_EQ(a.ok, c.ok) << c.message;
      EXPECT_EQ(a.text, c.text) << c.message;
    }
  }
  // The handler sees the page's label as its window.
  EXPECT_EQ(seen_window, "main");
}

TEST_F(CoreFixture, PagesOutsideTheApplicationAreRefusedEveryCommand) {
  bool ran = false;
  CommandRegistry reg;
  reg.add("snapshot", [&](CommandCall& c) {
    ran = true;
    c.responder.resolve(nullptr);
  });
  core->set_invoke_handler(reg.handler());
  // A non-local page is refused even registered application commands, not only plugin ones. A
  // local page under another label is refused too.
  page->local_ = false;
  EXPECT_EQ(send(R"({"cmd":"snapshot"})").text, "Command snapshot not allowed by ACL");
  EXPECT_EQ(send(R"({"cmd":"plugin:event|listen","args":{"event":"changed","handler":1}})").text,
            "Command plugin:event|listen not allowed by ACL");
  page->local_ = true;
  page->label_ = "other";
  EXPECT_EQ(send(R"({"cmd":"plugin:dialog|open"})").text, "Command plugin:dialog|open not allowed by ACL");
  EXPECT_FALSE(ran);
}

TEST_F(CoreFixture, RawPayloadsArriveAsBytes) {
  std::optional<std::vector<std::uint8_t>> raw;
  bool payload_null = false;
  CommandRegistry reg;
  reg.add("send", [&](CommandCall& c) {
    raw = c.raw;
    payload_null = c.payload.is_null();
    c.responder.resolve(nullptr);
  });
  core->set_invoke_handler(reg.handler());
  // A raw byte array arrives as c.raw, and the JSON payload is left null.
  EXPECT_TRUE(send(R"({"cmd":"send","raw":[0,9,255]})").ok);
  EXPECT_EQ(raw, (std::vector<std::uint8_t>{0, 9, 255}));
  EXPECT_TRUE(payload_null);
}

TEST_F(CoreFixture, EventsReachOnlyTheirSubscribers) {
  core->add_sink(page);
  // Delivery goes only to this page's listeners for the emitted name. Other names, and emit_to
  // another label, reach nothing, and the message lists the subscribed handler ids.
  EXPECT_TRUE(send(R"({"cmd":"plugin:event|listen","args":{"event":"changed","handler":4}})").ok);
  EXPECT_TRUE(send(R"({"cmd":"plugin:event|listen","args":{"event":"drag-drop","handler":5}})").ok);
  // An event name containing a space is refused when listening.
  EXPECT_FALSE(send(R"({"cmd":"plugin:event|listen","args":{"event":"bad name","handler":6}})").ok);
  app.emit("changed", nullptr);
  app.emit("other", 1);
  core->emit_to("elsewhere", "changed", 2);
  ASSERT_EQ(page->events.size(), 1u);
  EXPECT_EQ(json::parse(page->events[0]), (json{{"event", "changed"}, {"payload", nullptr}, {"ids", {4}}}));

  // Unlistening by the id that was given as handler stops delivery.
  EXPECT_TRUE(send(R"({"cmd":"plugin:event|unlisten","args":{"event":"changed","eventId":4}})").ok);
  app.emit("changed", nullptr);
  EXPECT_EQ(page->events.size(), 1u);

  // A page that went away is no longer reached.
  std::weak_ptr<FakePage> weak = page;
  // After this reset the page is freed even though it was added as a sink, so the core keeps no
  // strong reference. Emitting afterwards must still work.
  page.reset();
  app.emit("drag-drop", json{{"paths", json::array()}});
  EXPECT_TRUE(weak.expired());
}

TEST_F(CoreFixture, DialogsGoToThePageWithTheirOptions) {
  Answer a = send(R"({"cmd":"plugin:dialog|save","args":{"options":{"title":"Save file","defaultPath":"a.txt"}}})");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(json::parse(a.text),
            (json{{"save", true}, {"options", {{"title", "Save file"}, {"defaultPath", "a.txt"}}}}));
}

TEST_F(CoreFixture, PickedPathsMayBeNamedByThePageForTheirUseOnly) {
  // Each dialog answer grants its paths to this page: open results for sending, and save results
  // for saving only. A cancelled dialog grants nothing.
  PagePaths& paths = app.page_paths();
  page->dialog_answer = json("/home/u/photo one.jpg");
  ASSERT_TRUE(send(R"({"cmd":"plugin:dialog|open","args":{}})").ok);
  page->dialog_answer = json::array({"/home/u/a.txt", "/home/u/b.txt"});
  ASSERT_TRUE(send(R"({"cmd":"plugin:dialog|open","args":{"options":{"multiple":true}}})").ok);
  page->dialog_answer = json("/home/u/saved.bin");
  ASSERT_TRUE(send(R"({"cmd":"plugin:dialog|save","args":{}})").ok);
  page->dialog_answer = json(nullptr);  // cancelled
  ASSERT_TRUE(send(R"({"cmd":"plugin:dialog|save","args":{}})").ok);
  // Paths can also be granted directly, as for dropped files.
  paths.add(PathUse::send, "/tmp/dropped.png");

  struct Case {
    PathUse use;
    const char* path;
    bool allowed;
  } cases[] = {
      {PathUse::send, "/home/u/photo one.jpg", true}, {PathUse::send, "/home/u/a.txt", true},
      {PathUse::send, "/home/u/b.txt", true},         {PathUse::send, "/tmp/dropped.png", true},
      {PathUse::save, "/home/u/saved.bin", true},     {PathUse::send, "/home/u/saved.bin", false},
      {PathUse::save, "/home/u/a.txt", false},        {PathUse::save, "/tmp/dropped.png", false},
      {PathUse::send, "/etc/passwd", false},          {PathUse::send, "/home/u/photo one.jpg/", false},
      {PathUse::send, "", false},
  };
  // Matching is exact, so a trailing slash, an empty path or another use is refused.
  for (const auto& c : cases) EXPECT_EQ(paths.allowed(c.use, c.path), c.allowed) << c.path;
  EXPECT_EQ(kPathNotChosen, "That file wasn't chosen in this window");
}

TEST(Responders, TheFirstAnswerWins) {
  Answer a;
  CommandResponder r = recorder(a);
  // Copies share one answered state, so the first answer from any copy is delivered and later ones
  // are dropped.
  CommandResponder copy = r;
  r.reject("first");
  copy.resolve(1);
  EXPECT_EQ(a.count, 1);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "first");
  EXPECT_TRUE(copy.answered());
  // The value text is embedded as raw JSON, while the error is written as a JSON string.
  EXPECT_EQ(answer_envelope(false, "Command x not found"), R"({"ok":false,"error":"Command x not found"})");
  EXPECT_EQ(answer_envelope(true, "[1]"), R"({"ok":true,"value":[1]})");
}

TEST(Responders, ADroppedSchemeResponderAnswers500Once) {
  std::vector<int> statuses;
  {
    // When the last copy goes without an answer, a single 500 is sent. After an explicit answer,
    // later answers and the drop send nothing.
    SchemeResponder r([&](SchemeResponse resp) { statuses.push_back(resp.status); });
    SchemeResponder copy = r;
  }
  {
    SchemeResponder r([&](SchemeResponse resp) { statuses.push_back(resp.status); });
    r.respond(SchemeResponse{206, {}, "ab"});
    r.respond(SchemeResponse{200, {}, {}});
  }
  EXPECT_EQ(statuses, (std::vector<int>{500, 206}));
}

namespace {

// Tells, from the thread's very end (after its thread function and the
// runtime it ran returned), that the thread has gone.
struct ThreadEnd {
  std::promise<void>* ended = nullptr;
  ~ThreadEnd() {
    if (ended) ended->set_value();
  }
};
// Each thread has its own instance, destroyed at thread exit after its function returns, so
// setting ended from a task signals that the thread itself has ended.
thread_local ThreadEnd thread_end;

}  // namespace

// A task on the core's own threads can end up its last owner: it locked a
// weak reference (an answer, a timer) just as every other owner let go
// without stopping the runtime first. That thread cannot be joined by the
// core's end, nor may the scheduler it returns into go before it has
// returned: the thread finishes its task, leaves the runtime and ends.
TEST(CoreRuntime, ItsLastOwnerMayBeATaskOnItsOwnThreads) {
  // The check runs once on the blocking pool and once on the runtime.
  for (bool pool : {true, false}) {
    SCOPED_TRACE(pool ? "blocking pool" : "runtime");
    auto core = std::make_shared<ShellCore>(ShellConfig{"Sorvane", "0.1.0", "com.k47.sorvane.desktop",
                                                        WindowConfig{.title = "Sorvane"}, "", nullptr});
    std::weak_ptr<ShellCore> weak = core;
    std::promise<void> let_go, ended;
    // The task owns a strong reference and waits until the test has dropped its own. Its reset is
    // then the last one, destroying the core on that thread.
    auto task = [owner = core, others_gone = let_go.get_future(), &ended]() mutable {
      thread_end.ended = &ended;
      others_gone.wait();
      owner.reset();
    };
    if (pool)
      boost::asio::post(core->blocking_pool(), std::move(task));
    else
      boost::asio::post(core->runtime(), std::move(task));
    core.reset();
    let_go.set_value();
    // This waits for thread exit, not just the end of the task. The 20-second limit turns a hang
    // or a lost thread into a failure.
    ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(weak.expired());
  }
}

TEST(Headers, LookUpIgnoresCase) {
  HttpHeaders h;
  // set replaces an existing header whatever its case, while items.emplace_back adds with no
  // check. get matches names whatever their case and returns nullopt when absent.
  h.set("Content-Type", "a");
  h.set("content-type", "b");
  h.items.emplace_back("Range", "bytes=0-1");
  EXPECT_EQ(h.items.size(), 2u);
  EXPECT_EQ(h.get("CONTENT-TYPE"), "b");
  EXPECT_EQ(h.get("range"), "bytes=0-1");
  EXPECT_EQ(h.get("accept"), std::nullopt);
}
