// The command dispatcher through the real shell core: which names are
// commands, how arguments are read and rejected, inline calls answered before
// the shell's call returns and task calls answered later, and a command that
// throws rejected without stopping the next one. Each command gets a test
// body that records the arguments it was given.
#include "sorvane/app/commands/commands.h"

#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "messenger_test_util.h"
#include "sorvane/app/log_names.h"
#include "sorvane/app/messenger/own_card.h"
#include "sorvane/platform/shell_core.h"
#include "sorvane/testing/log_capture.h"

namespace sorvane {
namespace {

using namespace app_test;
using nlohmann::json;

// The page calls arrive from, labelled "main" and local. It drops events and resolves any dialog
// at once with null.
class FakePage : public PageLink {
 public:
  std::string label() const override { return "main"; }
  bool local() const override { return true; }
  void deliver_event(const std::string&, const std::string&) override {}
  void open_dialog(bool, const json&, CommandResponder r) override { r.resolve(nullptr); }
};

// The answer of one call, from whichever thread gives it.
struct Answer {
  std::mutex mu;
  // How many times the responder ran; settle expects exactly one.
  int count = 0;
  bool ok = false;
  std::string text;

  // Read under the mutex because a task call is answered from a runtime thread.
  bool answered() {
    std::lock_guard lock(mu);
    return count > 0;
  }
};

// The calls the test bodies were given: "name arg arg ...", each argument as JSON.
class Calls {
 public:
  void add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  // Hands back the lines since the last take and empties the list, so each case sees only its own
  // call.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Renders each argument as JSON text. An empty optional prints null, as in `send "a" "text" "hi"
// null`, and integers print unquoted.
std::string shown(const std::string& v) { return json(v).dump(); }
std::string shown(const std::optional<std::string>& v) { return v ? json(*v).dump() : "null"; }
std::string shown(bool v) { return v ? "true" : "false"; }
std::string shown(std::int64_t v) { return std::to_string(v); }
std::string shown(const std::vector<std::string>& v) { return json(v).dump(); }
std::string shown(const CardFields& v) { return card_fields_json(v); }
std::string shown(const OrderedJson& v) { return v.dump(); }

// The fold adds a space before each rendered argument, e.g. line("set_timer", "a", -5) gives
// `set_timer "a" -5`.
template <class... A>
std::string line(const std::string& name, const A&... args) {
  std::string out = name;
  ((out += " " + shown(args)), ...);
  return out;
}

// Replaces an inline body with one that records its name and arguments and answers null. It
// captures calls by reference, so calls must outlive the body, which the fixture's member order
// gives.
template <class... A>
void record_inline(InlineBody<A...>& body, Calls& calls, std::string name) {
  body = [&calls, name](Messenger&, A... args) {
    calls.add(line(name, args...));
    return Reply::null();
  };
}

// The task counterpart: the coroutine records its call, then completes with null.
template <class... A>
void record_task(TaskBody<A...>& body, Calls& calls, std::string name) {
  body = [&calls, name](std::shared_ptr<Messenger>, A... args) -> Task<Reply> {
    calls.add(line(name, args...));
    co_return Reply::null();
  };
}

// Fills every command body. Most just record, but about answers fixed JSON, wipe never answers,
// create_group answers a group id and ext fails for the action "fail".
CommandBodies recording_bodies(Calls& calls) {
  CommandBodies b;
  record_inline(b.snapshot, calls, "snapshot");
  record_inline(b.chat, calls, "chat");
  record_inline(b.person, calls, "person");
  record_inline(b.people, calls, "people");
  record_inline(b.search, calls, "search");
  b.about = [&calls] {
    calls.add("about");
    return Reply::json(R"({"version":"0.1.0","os":"linux"})");
  };
  record_inline(b.set_pref, calls, "set_pref");
  record_inline(b.set_flag, calls, "set_flag");
  // The profile's own operation, so a rejected call shows the profile unchanged.
  b.set_profile = [&calls](Messenger& m, CardFields me) {
    calls.add(line("set_profile", me));
    save_profile(m, std::move(me));
    return Reply::null();
  };
  record_inline(b.block, calls, "block");
  record_inline(b.clear_chat, calls, "clear_chat");
  // Reply::never leaves the call unanswered, which WipeIsNeverAnswered checks.
  b.wipe = [&calls](Messenger&) {
    calls.add("wipe");
    return Reply::never();
  };
  record_task(b.send, calls, "send");
  record_task(b.wave, calls, "wave");
  record_task(b.react, calls, "react");
  record_task(b.edit, calls, "edit");
  record_task(b.delete_message, calls, "delete");
  record_task(b.typing, calls, "typing");
  record_task(b.open_chat, calls, "open_chat");
  record_task(b.accept, calls, "accept");
  record_task(b.set_timer, calls, "set_timer");
  b.create_group = [&calls](std::shared_ptr<Messenger>, std::string name, std::string emoji,
                            std::vector<std::string> members) -> Task<Reply> {
    calls.add(line("create_group", name, emoji, members));
    co_return Reply::json(R"("g:00000000000000c1")");
  };
  record_task(b.add_to_group, calls, "add_to_group");
  record_task(b.remove_from_group, calls, "remove_from_group");
  record_task(b.rename_group, calls, "rename_group");
  record_task(b.leave_group, calls, "leave_group");
  b.ext = [&calls](std::shared_ptr<Messenger>, std::string module, std::string action,
                   OrderedJson args) -> Task<Reply> {
    calls.add(line("ext", module, action, args));
    // A failure reply reaches the page as a rejection carrying this text.
    if (action == "fail") co_return Reply::failure("Could not do that");
    co_return Reply::json(R"({"done":true})");
  };
  return b;
}

// Holds every thread of the shell's runtime until opened, so a task cannot
// run before the test looks.
class RuntimeGate {
 public:
  // Posts max(2, hardware_concurrency) jobs, e.g. eight on eight cores. Each job reports its start
  // and then blocks on the shared future until open().
  explicit RuntimeGate(boost::asio::io_context& io) : opened_(gate_.get_future().share()) {
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::future<void>> held;
    for (unsigned i = 0; i < threads; ++i) {
      auto started = std::make_shared<std::promise<void>>();
      held.push_back(started->get_future());
      boost::asio::post(io, [started, opened = opened_] {
        started->set_value();
        opened.wait();
      });
    }
    // Waiting for each job to start, not just to be posted, means the threads are occupied before
    // the constructor returns.
    for (auto& f : held) f.wait();
  }
  // Opening on destruction releases the blocked threads even when a test fails before it calls
  // open().
  ~RuntimeGate() { open(); }
  // The flag guards set_value, which throws std::future_error on a second call.
  void open() {
    if (!open_) gate_.set_value();
    open_ = true;
  }

 private:
  std::promise<void> gate_;
  std::shared_future<void> opened_;
  bool open_ = false;
};

// The real shell core, with an invoke handler built from recording bodies. No state is managed
// until a test calls manage_state().
struct Dispatcher : ::testing::Test {
  Calls calls;
  // Declared before the shell so it goes last: the shell's managed state
  // holds the Messenger, and the mesh wants it back when it stops.
  std::unique_ptr<AppMesh> mesh;
  std::shared_ptr<ShellCore> core =
      std::make_shared<ShellCore>(ShellConfig{"Sorvane", "0.1.0", "com.k47.sorvane.desktop", {}, "", nullptr});
  AppHandle app{core};
  std::shared_ptr<FakePage> page = std::make_shared<FakePage>();

  // The handler shares one const set of bodies, and they record into `calls`, the first member, so
  // it outlives them.
  void SetUp() override {
    core->set_invoke_handler(command_handler(app, std::make_shared<const CommandBodies>(recording_bodies(calls))));
  }
  // Stops the runtime before the members are destroyed, so no task is left running against them.
  void TearDown() override { core->stop_runtime(); }

  // The set-up's part: a Messenger in the shell's managed state.
  Messenger& manage_state() {
    // A new one-node mesh whose Messenger is handed to the shell's managed state. The reference
    // returned lets the test inspect that state directly.
    mesh = std::make_unique<AppMesh>(1, no_background_tasks());
    app.manage(mesh->messenger(0));
    return (*mesh)[0];
  }

  // Takes the whole key and value after "cmd", so tests can send "args" or a "raw" payload. It
  // returns at once; a task call's Answer is filled later.
  std::shared_ptr<Answer> send(const std::string& name, const std::string& args_or_raw) {
    auto a = std::make_shared<Answer>();
    // Each answer is counted, so a second answer would show as a count of 2.
    CommandResponder responder([a](bool ok, std::string text) {
      std::lock_guard lock(a->mu);
      ++a->count;
      a->ok = ok;
      a->text = std::move(text);
    });
    // The name goes through json dump, so an empty name becomes `"cmd":""` and odd names stay
    // valid JSON, e.g. `{"cmd":"chat","args":{"id":"a"}}`.
    const std::string message = R"({"cmd":)" + json(name).dump() + "," + args_or_raw + "}";
    core->handle_message(message, *page, responder, app);
    return a;
  }
  // A call and its one answer, waited for (task calls answer on the runtime).
  std::pair<bool, std::string> call(const std::string& name, const std::string& args = "{}") {
    return settle(send(name, R"("args":)" + args));
  }
  // Waits until an answer arrives, then checks that there was exactly one. The text is JSON on
  // success or the rejection message otherwise.
  std::pair<bool, std::string> settle(const std::shared_ptr<Answer>& a) {
    EXPECT_TRUE(AppMesh::eventually([&] { return a->answered(); }));
    std::lock_guard lock(a->mu);
    EXPECT_EQ(a->count, 1);
    return {a->ok, a->text};
  }
};

using Outcome = std::pair<bool, std::string>;
// Build the expected (ok, text) pairs the cases compare against.
Outcome ok(std::string json_text) { return {true, std::move(json_text)}; }
Outcome rejected(std::string text) { return {false, std::move(text)}; }

// The bool task field is summed as 0 or 1 to count task commands.
TEST_F(Dispatcher, TheTableHoldsTheCommandsInTheOrderNamesAreCompared) {
  std::vector<std::string> names;
  int tasks = 0;
  for (const auto& c : command_table()) {
    names.push_back(c.name);
    tasks += c.task;
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "ext", "chat", "send", "wave", "edit", "wipe", "react", "block", "about", "person", "delete",
                       "typing", "accept", "search", "people", "snapshot", "set_pref", "set_flag", "open_chat",
                       "set_timer", "clear_chat", "set_profile", "leave_group", "create_group", "add_to_group",
                       "rename_group", "remove_from_group"}));
  // Fifteen task commands, the ones built with TaskBody above; the other twelve of the
  // twenty-seven are inline.
  EXPECT_EQ(tasks, 15);
  // Grouped by length, so a name is only ever compared with names as long as itself.
  for (std::size_t i = 1; i < names.size(); ++i) EXPECT_LE(names[i - 1].size(), names[i].size()) << names[i];
}

// Each case is one settled call followed by a take, so the recorded lines belong to that call
// alone.
TEST_F(Dispatcher, EveryCommandReadsItsArgumentsAndAnswers) {
  manage_state();
  const std::string own_profile = R"({"name":"Ann","emoji":"🦊","color":3,"status":"hi","gender":"f",)"
                                  R"("interests":["chess"],"visible":true})";
  // Bodies get arguments in the command's own order, not the JSON's: set_flag sent value, id, flag
  // records "a" "pinned" true. Extra keys such as snapshot's x are ignored, and a missing or null
  // optional becomes null. Numbers must fit i64 exactly, so 3.5, 1e3 (reported as 1000.0) and 2^63
  // are refused.
  struct Case {
    std::string name, args;
    Outcome answer;
    std::string body_saw;  // empty: the body did not run
  } cases[] = {
      {"snapshot", R"({"x":1})", ok("null"), "snapshot"},
      {"chat", R"({"id":"#here"})", ok("null"), R"(chat "#here")"},
      {"person", R"({"id":"00000000000000a1"})", ok("null"), R"(person "00000000000000a1")"},
      {"people", "{}", ok("null"), "people"},
      {"search", R"({"q":"hi"})", ok("null"), R"(search "hi")"},
      {"about", R"({"anything":[1]})", ok(R"({"version":"0.1.0","os":"linux"})"), "about"},
      {"set_pref", R"({"key":"theme","value":"dark"})", ok("null"), R"(set_pref "theme" "dark")"},
      {"set_flag", R"({"value":true,"id":"a","flag":"pinned"})", ok("null"), R"(set_flag "a" "pinned" true)"},
      {"set_profile", R"({"me":)" + own_profile + "}", ok("null"), "set_profile " + own_profile},
      {"block", R"({"id":"a","blocked":false})", ok("null"), R"(block "a" false)"},
      {"clear_chat", R"({"id":"a"})", ok("null"), R"(clear_chat "a")"},
      {"send", R"({"convo":"a","kind":"text","body":"hi","replyTo":"m1"})", ok("null"),
       R"(send "a" "text" "hi" "m1")"},
      {"send", R"({"convo":"a","kind":"text","body":"hi"})", ok("null"), R"(send "a" "text" "hi" null)"},
      {"wave", R"({"id":"a"})", ok("null"), R"(wave "a")"},
      {"react", R"({"id":"m","emoji":"👍"})", ok("null"), R"(react "m" "👍")"},
      {"edit", R"({"id":"m","text":"new"})", ok("null"), R"(edit "m" "new")"},
      {"delete", R"({"id":"m","everyone":true})", ok("null"), R"(delete "m" true)"},
      {"typing", R"({"convo":"a"})", ok("null"), R"(typing "a")"},
      {"open_chat", R"({"id":"a"})", ok("null"), R"(open_chat "a")"},
      {"open_chat", "{}", ok("null"), "open_chat null"},
      {"open_chat", R"({"id":null})", ok("null"), "open_chat null"},
      {"accept", R"({"id":"a"})", ok("null"), R"(accept "a")"},
      {"set_timer", R"({"id":"a","secs":-5})", ok("null"), R"(set_timer "a" -5)"},
      {"set_timer", R"({"id":"a","secs":9223372036854775807})", ok("null"), R"(set_timer "a" 9223372036854775807)"},
      {"create_group", R"({"name":"Club","emoji":"♟","members":[]})", ok(R"("g:00000000000000c1")"),
       R"(create_group "Club" "♟" [])"},
      {"add_to_group", R"({"id":"g","people":["a","b"]})", ok("null"), R"(add_to_group "g" ["a","b"])"},
      {"remove_from_group", R"({"id":"g","member":"a"})", ok("null"), R"(remove_from_group "g" "a")"},
      {"rename_group", R"({"id":"g","name":"N","emoji":"E"})", ok("null"), R"(rename_group "g" "N" "E")"},
      {"leave_group", R"({"id":"g"})", ok("null"), R"(leave_group "g")"},
      {"ext", R"({"module":"board","action":"go","args":null})", ok(R"({"done":true})"), R"(ext "board" "go" null)"},
      {"ext", R"({"module":"board","action":"fail","args":{"a":1}})", rejected("Could not do that"),
       R"(ext "board" "fail" {"a":1})"},

      // Not commands.
      {"Chat", R"({"id":"a"})", rejected("Command Chat not found"), ""},
      {"chat ", R"({"id":"a"})", rejected("Command chat  not found"), ""},
      {"", "{}", rejected("Command  not found"), ""},
      {"remove_from_grou", "{}", rejected("Command remove_from_grou not found"), ""},

      // Argument failures: the first failing key in reading order, before the body runs.
      {"chat", "{}", rejected("command chat missing required key id"), ""},
      {"chat", "[]", rejected("command chat missing required key id"), ""},
      {"chat", R"({"id":5})", rejected("invalid args `id` for command `chat`: invalid type: integer `5`, expected a string"), ""},
      {"set_flag", R"({"id":1,"flag":2,"value":true})",
       rejected("invalid args `id` for command `set_flag`: invalid type: integer `1`, expected a string"), ""},
      {"set_flag", R"({"id":"a","flag":"pinned","value":1})",
       rejected("invalid args `value` for command `set_flag`: invalid type: integer `1`, expected a boolean"), ""},
      {"open_chat", R"({"id":5})",
       rejected("invalid args `id` for command `open_chat`: invalid type: integer `5`, expected a string"), ""},
      {"set_timer", R"({"id":"a","secs":3.5})",
       rejected("invalid args `secs` for command `set_timer`: invalid type: floating point `3.5`, expected i64"), ""},
      {"set_timer", R"({"id":"a","secs":1e3})",
       rejected("invalid args `secs` for command `set_timer`: invalid type: floating point `1000.0`, expected i64"), ""},
      {"set_timer", R"({"id":"a","secs":9223372036854775808})",
       rejected("invalid args `secs` for command `set_timer`: invalid value: integer `9223372036854775808`, "
                "expected i64"),
       ""},
      {"set_timer", R"({"id":"a","secs":"5"})",
       rejected(R"(invalid args `secs` for command `set_timer`: invalid type: string "5", expected i64)"), ""},
      {"send", R"({"convo":"a","kind":"text","body":"hi","replyTo":7})",
       rejected("invalid args `replyTo` for command `send`: invalid type: integer `7`, expected a string"), ""},
      {"create_group", R"({"name":"C","emoji":"E","members":["a",2]})",
       rejected("invalid args `members` for command `create_group`: invalid type: integer `2`, expected a string"),
       ""},
      {"add_to_group", R"({"id":"g","people":"a"})",
       rejected(R"(invalid args `people` for command `add_to_group`: invalid type: string "a", expected a sequence)"),
       ""},
      {"ext", R"({"module":"board","action":"go"})", rejected("command ext missing required key args"), ""},
  };
  // Calls run one after another, each answered before the next is sent.
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
    auto saw = calls.take();
    if (c.body_saw.empty()) {
      EXPECT_TRUE(saw.empty()) << c.name << " " << c.args;
    } else {
      EXPECT_EQ(saw, std::vector<std::string>{c.body_saw}) << c.name << " " << c.args;
    }
  }
}

// A rejected profile must leave the live profile as it was, and a valid one replaces it whole.
TEST_F(Dispatcher, AProfileIsReadWholeOrNotAtAll) {
  Messenger& m = manage_state();
  // A copy taken before any call, compared after the rejected ones.
  const CardFields before = live_lock(m)->me;
  const std::string fields = R"("name":"Ann","emoji":"🦊","color":3,"status":"hi","gender":"f","interests":["chess"])";

  // An object missing visible, a six-element array, a float color and a bare string are all
  // refused before the body runs.
  EXPECT_EQ(call("set_profile", R"({"me":{)" + fields + "}}"),
            rejected("invalid args `me` for command `set_profile`: missing field `visible`"));
  EXPECT_EQ(call("set_profile", R"({"me":[ "Ann","🦊",3,"hi","f",["chess"] ]})"),
            rejected("invalid args `me` for command `set_profile`: invalid length 6, expected struct CardFields "
                     "with 7 elements"));
  EXPECT_EQ(call("set_profile", R"({"me":{"name":"Ann","emoji":"🦊","color":3.0,"status":"","gender":"",)"
                                R"("interests":[],"visible":true}})"),
            rejected("invalid args `me` for command `set_profile`: invalid type: floating point `3.0`, expected i64"));
  EXPECT_EQ(call("set_profile", R"({"me":"Ann"})"),
            rejected(R"(invalid args `me` for command `set_profile`: invalid type: string "Ann", expected struct CardFields)"));
  EXPECT_TRUE(calls.take().empty());
  EXPECT_EQ(live_lock(m)->me, before) << "a rejected call changes nothing";

  // The unknown key "extra" is ignored, and visible false is stored as given.
  EXPECT_EQ(call("set_profile", R"({"me":{"extra":[1,2],)" + fields + R"(,"visible":false}})"), ok("null"));
  CardFields want{"Ann", "🦊", 3, "hi", "f", {"chess"}, false};
  EXPECT_EQ(live_lock(m)->me, want) << "members of other names are ignored";

  // The array form takes the seven values in field order: name, emoji, color, status, gender,
  // interests, visible.
  EXPECT_EQ(call("set_profile", R"({"me":["Bea","🐝",2,"","",[],true]})"), ok("null"));
  want = CardFields{"Bea", "🐝", 2, "", "", {}, true};
  EXPECT_EQ(live_lock(m)->me, want) << "the seven values as an array";
}

// A bytes payload fails at the first key the command would read, naming that key.
TEST_F(Dispatcher, BytesInsteadOfAnObjectAreRefusedAtTheFirstKey) {
  manage_state();
  EXPECT_EQ(settle(send("chat", R"("raw":[1,2,3])")),
            rejected("command chat expected a value for key id but the IPC call used a bytes payload"));
  EXPECT_EQ(settle(send("open_chat", R"("raw":[])")),
            rejected("command open_chat expected a value for key id but the IPC call used a bytes payload"));
  EXPECT_EQ(settle(send("send", R"("raw":[104,105])")),
            rejected("command send expected a value for key convo but the IPC call used a bytes payload"));
  EXPECT_TRUE(calls.take().empty());
  // A command without arguments reads no key.
  EXPECT_EQ(settle(send("people", R"("raw":[1])")), ok("null"));
}

// Without managed state only about, which takes no Messenger, answers.
TEST_F(Dispatcher, WithoutStateOnlyAboutAnswers) {
  EXPECT_EQ(call("about"), ok(R"({"version":"0.1.0","os":"linux"})"));
  // Invalid arguments still get the state message, because the state is looked up first.
  EXPECT_EQ(call("chat", R"({"id":5})"), rejected("state not managed for command chat"))
      << "the state is taken before any argument is read";
  EXPECT_EQ(call("snapshot"), rejected("state not managed for command snapshot"));
  EXPECT_EQ(call("send", R"({"convo":"a","kind":"text","body":"hi"})"), rejected("state not managed for command send"));
  // Only about's body ran.
  EXPECT_EQ(calls.take(), std::vector<std::string>{"about"});
}

// The gate keeps the runtime busy, so anything left to a task cannot have run yet.
TEST_F(Dispatcher, InlineCallsAnswerBeforeReturningAndTasksLater) {
  manage_state();
  RuntimeGate gate(core->runtime());
  auto inline_call = send("chat", R"("args":{"id":"a"})");
  // An inline call is answered inside handle_message itself.
  EXPECT_TRUE(inline_call->answered()) << "answered on the delivering thread";

  // Even a bad argument is not refused yet: the task reads its arguments only once it runs, so the
  // call stays unanswered until the gate opens.
  auto task_call = send("send", R"("args":{"convo":5})");
  EXPECT_FALSE(task_call->answered()) << "taken (not refused as unknown) and left to its task";
  gate.open();
  EXPECT_EQ(settle(task_call),
            rejected("invalid args `convo` for command `send`: invalid type: integer `5`, expected a string"));
}

// The body runs and is recorded, but no answer is ever given, so the test does not settle the
// call.
TEST_F(Dispatcher, WipeIsNeverAnswered) {
  manage_state();
  auto a = send("wipe", R"("args":{})");
  EXPECT_EQ(calls.take(), std::vector<std::string>{"wipe"});
  EXPECT_FALSE(a->answered());
}

// A failing list query inside a command: the call is rejected, the failure
// logged, the locks given back, and the next call runs.
TEST_F(Dispatcher, AStoreErrorRejectsTheCallAndTheNextOneRuns) {
  // people and accept are replaced with bodies that count peers. accept first posts itself back to
  // its executor, so its query runs after a hop on the runtime.
  Messenger& m = manage_state();
  Calls bodies_saw;
  CommandBodies b = recording_bodies(bodies_saw);
  b.people = [](Messenger& m) {
    auto rows = all_peers(*db_lock(m));
    return Reply::json(std::to_string(rows.size()));
  };
  b.accept = [](std::shared_ptr<Messenger> m, std::string) -> Task<Reply> {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    auto rows = all_peers(*db_lock(*m));
    co_return Reply::json(std::to_string(rows.size()));
  };
  core->set_invoke_handler(command_handler(app, std::make_shared<const CommandBodies>(std::move(b))));

  LogCapture log(kAppLog);
  EXPECT_EQ(call("people"), ok("0"));
  // Renaming the table makes all_peers throw inside both bodies. The throw becomes "internal error
  // in command …" and the dispatcher goes on to the next call.
  db_lock(m)->exec_or_throw("ALTER TABLE peers RENAME TO peers_away");
  EXPECT_EQ(call("people"), rejected("internal error in command people"));
  EXPECT_EQ(call("accept", R"({"id":"a"})"), rejected("internal error in command accept"));

  // After the rename back, the same calls succeed, which shows the store lock was released after
  // each throw; a held lock would block db_lock here.
  db_lock(m)->exec_or_throw("ALTER TABLE peers_away RENAME TO peers");
  EXPECT_EQ(call("people"), ok("0"));
  EXPECT_EQ(call("accept", R"({"id":"a"})"), ok("0"));
  EXPECT_EQ(call("chat", R"({"id":"a"})"), ok("null"));

  // Counts error entries of the form "command … failed: …", one for people and one for accept.
  int logged = 0;
  for (const auto& e : log.entries())
    if (e.level == spdlog::level::err && e.text.starts_with("command ") && e.text.find(" failed: ") != std::string::npos)
      ++logged;
  EXPECT_EQ(logged, 2);
}

}  // namespace
}  // namespace sorvane
