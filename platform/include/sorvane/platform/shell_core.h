#pragma once
// What the window and the test transport share: the page's message protocol,
// the module-command grant, event fan-out, managed state and the runtime.
// Front doors (the WebKit view, a WebSocket client) are PageLinks.
#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "sorvane/platform/page_paths.h"
#include "sorvane/platform/shell.h"

namespace sorvane {

// The source of the page's script interface `T`, run before any page script.
// A page without `window.__SORVANE_IPC_CONFIG__` talks to WebKit's message
// handler "sorvane"; with it, to the WebSocket it names. What the page gets:
//   T.invoke(name, args = {})      promise of the JSON answer; rejected with the
//                                  plain failure text (a string, never an Error).
//                                  An ArrayBuffer/typed array goes as raw bytes.
//   T.listen(event, handler)       promise of an unlisten function; the handler
//                                  gets {event, id, payload}. T.once likewise.
//   T.emit(event, payload)         to every page listening.
//   T.convertFileSrc(path, scheme = "sormedia")
//                                  "sormedia://localhost/" + encodeURIComponent(path)
//   T.dialog.open({title, filters: [{name, extensions}], multiple, directory, defaultPath})
//                                  a path, a list of paths (multiple) or null
//   T.dialog.save({title, filters, defaultPath})   a path or null
// Events of the shell: "drag-enter" {paths: [], position: {x, y}},
// "drag-over" {position}, "drag-leave" null, "drag-drop" {paths, position}.
extern const char* const kShellBridgeJs;

// The module commands the window "main" may call from a local page, keyed
// "plugin:<module>|<command>".
std::span<const std::string_view> granted_module_commands();
bool module_command_allowed(std::string_view key, std::string_view window_label, bool local_page);

// One connected page. Its methods are called on the page's own thread.
class PageLink : public EventSink {
 public:
  virtual std::string label() const = 0;
  virtual bool local() const = 0;
  // The open or save dialog; answers a path, a list of paths, or null when cancelled.
  virtual void open_dialog(bool save, const nlohmann::json& options, CommandResponder responder) = 0;

  // Event subscriptions of this page (its thread only).
  void subscribe(std::int64_t id, std::string event);
  void unsubscribe(std::int64_t id);
  void clear_subscriptions();
  // The subscriptions of the page for one event.
  std::vector<std::int64_t> subscribers(std::string_view event) const;
  // {"event":..,"payload":..,"ids":[..]} for the page, or none when nobody listens.
  std::optional<std::string> event_message(const std::string& event, const std::string& payload_json) const;

 private:
  std::vector<std::pair<std::int64_t, std::string>> subs_;
};

// The page-side answer envelope: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
std::string answer_envelope(bool ok, const std::string& text);
// Valid event names: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name);

class ShellCore {
 public:
  explicit ShellCore(ShellConfig config);
  ~ShellCore();

  const ShellConfig& config() const { return config_; }

  void set_invoke_handler(InvokeHandler handler) { invoke_ = std::move(handler); }
  void register_scheme(std::string scheme, SchemeHandler handler);
  const SchemeHandler* scheme_handler(std::string_view scheme) const;
  std::vector<std::string> scheme_names() const;

  // One message of a page: {"cmd": name, "args": {...}} or {"cmd": name, "raw": [bytes]}.
  // Answered once through the responder.
  void handle_message(std::string_view text, PageLink& link, CommandResponder responder, AppHandle& handle);

  // An answer of the application origin: 200 with the asset (policy header on
  // HTML), or none with the failure text in `error`.
  std::optional<SchemeResponse> app_asset(std::string_view path, std::string& error) const;

  void add_sink(std::shared_ptr<EventSink> sink);
  void remove_sink(const EventSink* sink);
  void emit(std::string_view event, const nlohmann::json& payload);
  void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload);

  void put_state(std::type_index type, std::any value);
  std::any get_state(std::type_index type) const;

  boost::asio::io_context& runtime();
  boost::asio::thread_pool& blocking_pool();
  // Stops the runtime and the blocking pool and joins their threads, waiting
  // for the handlers under way; what is still queued is dropped with the
  // core. The shell calls it on the main thread before it lets the core go,
  // so a task that holds the core for a moment is never the one to destroy
  // it. Should that happen anyway (an owner let go without stopping first),
  // the thread it runs on is not joined but left to finish its handler and
  // end; it keeps the runtime it returns into alive until then. Idempotent.
  void stop_runtime();

  // Paths handed to the page in this run (dialog answers, dropped files).
  const std::shared_ptr<PagePaths> page_paths = std::make_shared<PagePaths>();

  std::atomic<bool> focused{false};
  std::vector<std::function<void(bool)>> focus_listeners;  // main thread only
  std::function<void(int)> exit_fn;                        // set by the front door
  std::function<void()> present_fn;                        // set by the front door

 private:
  void module_command(std::string_view key, CommandCall& call, PageLink& link);

  ShellConfig config_;
  InvokeHandler invoke_;
  std::unordered_map<std::string, SchemeHandler> schemes_;
  mutable std::mutex mutex_;  // sinks_ and state_
  std::vector<std::weak_ptr<EventSink>> sinks_;
  std::unordered_map<std::type_index, std::any> state_;
  // The schedulers and the threads that run them, shared by the core and
  // each of those threads: a thread that ends up destroying the core still
  // returns into its scheduler afterwards.
  struct Runtime;
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace sorvane
