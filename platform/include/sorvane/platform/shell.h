#pragma once
// The desktop shell: one GTK window "main" with a WebKitGTK view showing the
// embedded front end from the application origin, the page's script
// interface `T` (commands, events, dialogs, media addresses), custom URI
// schemes answered from any thread, the module-command grant of the window,
// and the asynchronous runtime the program's tasks run on.
//
// Threads: every GTK/WebKit call happens on the main thread. Responders and
// `AppHandle::emit` may be used from any thread; they post to the main loop
// and never wait for it.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "sorvane/platform/assets.h"
#include "sorvane/platform/window_geometry.h"

namespace sorvane {

// ---- configuration ----

struct WindowConfig {
  std::string label = "main";
  std::string page = "index.html";
  std::string title;
  int width = 800, height = 600;          // logical pixels at creation, centred
  int min_width = 0, min_height = 0;
  bool zoom_shortcuts = false;
  bool private_browsing = false;
  // The view's colour before the page has painted (CSS colour texts); the
  // dark one while GTK prefers a dark theme. Empty: WebKit's own white.
  std::string background{}, background_dark{};
  // The window as the program that started this one left it: its size (at
  // least the minimum), maximised state and, where the display allows, its
  // place in place of the centre.
  std::optional<WindowGeometry> restore{};
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the default data folder
  WindowConfig window;
  // The page's policy; HTML answers get the table's script hashes added to script-src.
  std::string content_security_policy;
  const AssetTable* assets = nullptr;
};

// The application origin and the form of every custom scheme's address.
inline constexpr std::string_view kAppScheme = "sorvane";
inline constexpr std::string_view kAppOrigin = "sorvane://localhost";
inline std::string scheme_address(std::string_view scheme) { return std::string(scheme) + "://localhost"; }

// ---- commands ----

// One answer channel of one command call. The first resolve or reject wins,
// later ones are ignored; usable from any thread.
class CommandResponder {
 public:
  // ok: `json` is the answer's JSON text; otherwise it is the rejection text.
  using Deliver = std::function<void(bool ok, std::string text)>;
  CommandResponder() = default;
  explicit CommandResponder(Deliver deliver);

  void resolve(const nlohmann::json& value) const;
  void resolve_json(std::string json_text) const;  // an answer already written as JSON text
  void reject(std::string text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  nlohmann::json payload = nlohmann::json::object();  // the argument object
  // Set instead of `payload` when the page passed bytes (an ArrayBuffer or typed array).
  std::optional<std::vector<std::uint8_t>> raw;
  std::string window;  // label of the calling window
  CommandResponder responder;
};

// The program's command handler. It takes a call it knows, answers it through
// its responder (at once or later, from any thread) and returns true; for any
// other name it returns false and the shell rejects the call with
// "Command <name> not found".
using InvokeHandler = std::function<bool(CommandCall&)>;

// A name-to-handler table that acts as an InvokeHandler.
class CommandRegistry {
 public:
  using Handler = std::function<void(CommandCall&)>;
  void add(std::string name, Handler handler);
  bool invoke(CommandCall& call) const;
  InvokeHandler handler() const;  // shares the table

 private:
  std::shared_ptr<std::map<std::string, Handler, std::less<>>> table_ =
      std::make_shared<std::map<std::string, Handler, std::less<>>>();
};

// ---- custom schemes ----

struct HttpHeaders {
  std::vector<std::pair<std::string, std::string>> items;
  // Case-insensitive; the first match.
  std::optional<std::string> get(std::string_view name) const;
  void set(std::string name, std::string value);
};

struct SchemeRequest {
  std::string method = "GET";
  std::string uri;   // the whole address
  std::string path;  // its path, as written (not percent-decoded)
  HttpHeaders headers;
  std::string body;
};

struct SchemeResponse {
  int status = 200;
  HttpHeaders headers;  // Content-Type among them
  std::string body;
};

// Exactly one response per request; usable from any thread. A responder
// dropped without answering answers 500 so the page never waits forever.
class SchemeResponder {
 public:
  using Deliver = std::function<void(SchemeResponse)>;
  SchemeResponder() = default;
  explicit SchemeResponder(Deliver deliver);
  void respond(SchemeResponse response) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class AppHandle;
// Called on the main thread for each request; must return at once.
using SchemeHandler = std::function<void(AppHandle&, SchemeRequest, SchemeResponder)>;
// Called once on the main thread when the loop starts, after the window exists.
// An error text stops the program.
using SetupHook = std::function<std::optional<std::string>(AppHandle&)>;

// ---- events ----

// A page (the window's view, or a test transport's client) that events reach.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Any thread; the sink delivers on its own thread.
  virtual void deliver_event(const std::string& event, const std::string& payload_json) = 0;
};

class ShellCore;
class PagePaths;

// The application handle given to the hooks and handlers.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}

  const ShellConfig& config() const;

  // Sends an event to every page listening for it. Any thread.
  void emit(std::string_view event, const nlohmann::json& payload) const;

  // Managed state: one shared value per type, set once the set-up has built it.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    put_state(typeid(T), std::any(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    auto a = get_state(typeid(T));
    if (!a.has_value()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(a);
  }

  // The multi-threaded runtime of the program's tasks, and its pool for blocking work.
  boost::asio::io_context& runtime() const;
  boost::asio::thread_pool& blocking_pool() const;

  // Focus of the window "main" (false until it is shown and focused).
  bool window_focused() const;
  // Called on the main thread whenever the window gains or loses focus.
  void on_focus_changed(std::function<void(bool)> listener) const;

  // The paths handed to the page in this run (page_paths.h). Any thread.
  PagePaths& page_paths() const;

  // Ends the window loop; run() then returns `code`. Any thread.
  void exit(int code) const;
  // Brings the window "main" forward (shown, raised, focused), as far as the
  // desktop lets a program do so. Any thread.
  void present_window() const;

  ShellCore& core() const { return *core_; }
  // For an object the application state owns: holding the handle itself
  // would keep the shell alive through its own managed state.
  std::weak_ptr<ShellCore> weak_core() const { return core_; }

 private:
  void put_state(std::type_index type, std::any value);
  std::any get_state(std::type_index type) const;
  std::shared_ptr<ShellCore> core_;
};

// ---- the window ----

class Shell {
 public:
  explicit Shell(ShellConfig config);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  AppHandle& handle();
  // Before run().
  void register_scheme(std::string scheme, SchemeHandler handler);
  void set_setup(SetupHook hook);
  void set_invoke_handler(InvokeHandler handler);

  // Opens the display; the error text when it cannot. From then on SIGINT
  // and SIGTERM close the window (or, before run(), make run() return at
  // once) instead of killing the process, so the program ends as it does
  // when the user closes the window.
  std::optional<std::string> init();
  // Creates the window, loads the page, calls the set-up hook once the page
  // has loaded and shown its first frame (at most 2 s after the window
  // appeared), and runs the loop on the calling (main) thread until the
  // window closes or exit(). Commands that come before the set-up has built
  // the state are refused as they are without it.
  // A set-up error is reported on standard error as "<product> failed to
  // start: <error>" and gives status 1.
  int run();

  // For tests and measurements: called on the main thread after every
  // finished load of the page.
  void on_load_finished(std::function<void()> callback);
  // The window's size while not maximised, its maximised state and, on
  // X11, its place; none without a window. On the main thread, after run()
  // too, as long as the window was not closed.
  std::optional<WindowGeometry> window_geometry() const;
  // Writes a PNG of the visible page; `done` gets an error text or nothing.
  void snapshot(std::string png_path, std::function<void(std::optional<std::string> error)> done);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane
