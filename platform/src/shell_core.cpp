/*
 * Carries page messages to command handlers and events back to pages. handle_message parses a
 * page's JSON and rejects malformed messages. It sends plugin: commands through the ACL to
 * module_command, and sends other commands, from local pages only, to the invoke handler.
 * Responders deliver an answer at most once, guarded by an atomic flag. Events fan out to weakly
 * held sinks as JSON text that the page script reads. The core owns an io_context and a thread
 * pool whose threads it starts and joins itself.
 */
#include "sorvane/platform/shell_core.h"

#include <algorithm>
#include <cctype>

#include "sorvane/core/log.h"
#include "sorvane/platform/log_names.h"

namespace sorvane {

using nlohmann::json;

namespace {

// Dumps compact JSON, replacing invalid UTF-8 instead of throwing, so bad text in a value never
// makes dumping fail.
std::string dump(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Case-insensitive comparison of bytes, as header names need; for example, content-type equals
// Content-Type.
bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ---- responders ----

struct CommandResponder::State {
  std::atomic<bool> done{false};
  Deliver deliver;
};

CommandResponder::CommandResponder(Deliver deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void CommandResponder::resolve(const json& value) const { resolve_json(dump(value)); }

void CommandResponder::resolve_json(std::string json_text) const {
  // exchange sets done and returns the old value, so only the first of resolve, resolve_json or
  // reject delivers, even across threads sharing copies.
  if (!state_ || state_->done.exchange(true)) return;
  state_->deliver(true, std::move(json_text));
}

void CommandResponder::reject(std::string text) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->deliver(false, std::move(text));
}

bool CommandResponder::answered() const { return state_ && state_->done.load(); }

struct SchemeResponder::State {
  std::atomic<bool> done{false};
  Deliver deliver;
  // Runs when the last responder copy goes; if nothing answered, the request still gets a response
  // with status 500 and default fields, so it is never left hanging.
  ~State() {
    if (!done.exchange(true) && deliver) {
      SchemeResponse r;
      r.status = 500;
      deliver(std::move(r));
    }
  }
};

SchemeResponder::SchemeResponder(Deliver deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void SchemeResponder::respond(SchemeResponse response) const {
  if (!state_ || state_->done.exchange(true)) return;
  state_->deliver(std::move(response));
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& [k, v] : items)
    if (iequal(k, name)) return v;
  return std::nullopt;
}

// Replaces the first header whose name matches case-insensitively, else appends; for example,
// setting content-type over Content-Type keeps one entry under the old spelling.
void HttpHeaders::set(std::string name, std::string value) {
  for (auto& [k, v] : items)
    if (iequal(k, name)) {
      v = std::move(value);
      return;
    }
  items.emplace_back(std::move(name), std::move(value));
}

// ---- registry ----

void CommandRegistry::add(std::string name, Handler handler) { (*table_)[std::move(name)] = std::move(handler); }

bool CommandRegistry::invoke(CommandCall& call) const {
  auto it = table_->find(call.name);
  if (it == table_->end()) return false;
  it->second(call);
  return true;
}

// The returned handler shares the table, so commands added to the registry later are still found
// through it.
InvokeHandler CommandRegistry::handler() const {
  auto table = table_;
  return [table](CommandCall& call) {
    auto it = table->find(call.name);
    if (it == table->end()) return false;
    it->second(call);
    return true;
  };
}

// ---- the handle ----

const ShellConfig& AppHandle::config() const { return core_->config(); }
void AppHandle::emit(std::string_view event, const json& payload) const { core_->emit(event, payload); }
void AppHandle::put_state(std::type_index type, std::any value) { core_->put_state(type, std::move(value)); }
std::any AppHandle::get_state(std::type_index type) const { return core_->get_state(type); }
boost::asio::io_context& AppHandle::runtime() const { return core_->runtime(); }
boost::asio::thread_pool& AppHandle::blocking_pool() const { return core_->blocking_pool(); }
PagePaths& AppHandle::page_paths() const { return *core_->page_paths; }
bool AppHandle::window_focused() const { return core_->focused.load(); }
void AppHandle::on_focus_changed(std::function<void(bool)> listener) const {
  core_->focus_listeners.push_back(std::move(listener));
}
// present_window and exit do nothing until the core has the matching function set.
void AppHandle::present_window() const {
  if (core_->present_fn) core_->present_fn();
}
void AppHandle::exit(int code) const {
  if (core_->exit_fn) core_->exit_fn(code);
}

// ---- pages ----

void PageLink::subscribe(std::int64_t id, std::string event) {
  // Removing first keeps one subscription per id, so listening again with an id moves it to the
  // new event.
  unsubscribe(id);
  subs_.emplace_back(id, std::move(event));
}

void PageLink::unsubscribe(std::int64_t id) {
  std::erase_if(subs_, [id](const auto& s) { return s.first == id; });
}

void PageLink::clear_subscriptions() { subs_.clear(); }

std::vector<std::int64_t> PageLink::subscribers(std::string_view event) const {
  std::vector<std::int64_t> ids;
  for (const auto& [id, name] : subs_)
    if (name == event) ids.push_back(id);
  return ids;
}

// Answers none when no handler listens; for example, event a with payload 1 and handlers 3 and 5
// gives {"event":"a","payload":1,"ids":[3,5]}, with payload_json spliced in unchanged.
std::optional<std::string> PageLink::event_message(const std::string& event, const std::string& payload_json) const {
  auto ids = subscribers(event);
  if (ids.empty()) return std::nullopt;
  return "{\"event\":" + dump(json(event)) + ",\"payload\":" + payload_json + ",\"ids\":" + dump(json(ids)) + "}";
}

std::string answer_envelope(bool ok, const std::string& text) {
  // The value text is spliced in as it stands, so it must already be JSON, and empty text becomes
  // null, as in {"ok":true,"value":null}; an error is always quoted as a JSON string.
  if (ok) return "{\"ok\":true,\"value\":" + (text.empty() ? std::string("null") : text) + "}";
  return "{\"ok\":false,\"error\":" + dump(json(text)) + "}";
}

// Allows only letters, digits and - / : _; for example, app:ready passes, while "a b" and "" fail.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// ---- the core ----

struct ShellCore::Runtime {
  boost::asio::io_context io;
  // The work guard keeps io.run from returning while idle until stop_runtime resets it.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
  // Its threads are ours (they attach to it), so that each can be told apart
  // and one of them left unjoined.
  boost::asio::thread_pool pool{0};
  std::vector<std::thread> io_threads;
  std::vector<std::thread> pool_threads;
};

ShellCore::ShellCore(ShellConfig config) : config_(std::move(config)), runtime_(std::make_shared<Runtime>()) {
  // hardware_concurrency may answer 0, so there are at least two io threads, and the pool gets two
  // to eight; for example, 16 cores give 16 io and 8 pool threads.
  unsigned n = std::max(2u, std::thread::hardware_concurrency());
  unsigned pooled = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  // Each thread holds a share of the runtime, so a thread left detached keeps the scheduler alive
  // under it.
  for (unsigned i = 0; i < n; ++i) runtime_->io_threads.emplace_back([rt = runtime_] { rt->io.run(); });
  for (unsigned i = 0; i < pooled; ++i) runtime_->pool_threads.emplace_back([rt = runtime_] { rt->pool.attach(); });
}

ShellCore::~ShellCore() { stop_runtime(); }

boost::asio::io_context& ShellCore::runtime() { return runtime_->io; }
boost::asio::thread_pool& ShellCore::blocking_pool() { return runtime_->pool; }

namespace {

// A thread cannot join itself: when the core's last owner lets go on one of
// its threads, that thread ends on its own once its handler returns, and its
// share of the runtime keeps the scheduler under it until then.
void join_all_but_this(std::vector<std::thread>& threads) {
  const auto me = std::this_thread::get_id();
  for (auto& t : threads) {
    if (!t.joinable()) continue;
    if (t.get_id() == me)
      t.detach();
    else
      t.join();
  }
}

}  // namespace

void ShellCore::stop_runtime() {
  auto& rt = *runtime_;
  // Dropping the guard and stopping io ends run on every io thread before they are joined; the
  // pool is stopped only after that.
  rt.work.reset();
  rt.io.stop();
  join_all_but_this(rt.io_threads);
  rt.pool.stop();
  join_all_but_this(rt.pool_threads);
}

void ShellCore::register_scheme(std::string scheme, SchemeHandler handler) {
  schemes_[std::move(scheme)] = std::move(handler);
}

const SchemeHandler* ShellCore::scheme_handler(std::string_view scheme) const {
  auto it = schemes_.find(std::string(scheme));
  return it == schemes_.end() ? nullptr : &it->second;
}

std::vector<std::string> ShellCore::scheme_names() const {
  std::vector<std::string> names;
  for (const auto& [name, handler] : schemes_) names.push_back(name);
  return names;
}

std::optional<SchemeResponse> ShellCore::app_asset(std::string_view path, std::string& error) const {
  if (!config_.assets) {
    error = "asset not found: " + std::string(path);
    return std::nullopt;
  }
  auto r = serve_asset(*config_.assets, path, config_.content_security_policy);
  if (!r.answer) {
    error = r.error;
    return std::nullopt;
  }
  SchemeResponse resp;
  resp.headers.set("Content-Type", r.answer->content_type);
  if (r.answer->policy) resp.headers.set("Content-Security-Policy", *r.answer->policy);
  resp.body = std::move(r.answer->body);
  return resp;
}

void ShellCore::add_sink(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(mutex_);
  sinks_.push_back(sink);
}

// Also drops any sinks already gone.
void ShellCore::remove_sink(const EventSink* sink) {
  std::lock_guard lock(mutex_);
  std::erase_if(sinks_, [sink](const auto& w) {
    auto s = w.lock();
    return !s || s.get() == sink;
  });
}

void ShellCore::emit(std::string_view event, const json& payload) { emit_to({}, event, payload); }

void ShellCore::emit_to(std::string_view label, std::string_view event, const json& payload) {
  // Live sinks are copied out under the lock and delivered to after it is released, so delivery
  // never holds mutex_.
  std::vector<std::shared_ptr<EventSink>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& w : sinks_)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  std::string name(event), body = dump(payload);
  for (auto& s : live) {
    // A label targets only page sinks with that label; an empty label reaches every sink.
    if (!label.empty()) {
      auto* page = dynamic_cast<PageLink*>(s.get());
      if (!page || page->label() != label) continue;
    }
    s->deliver_event(name, body);
  }
}

void ShellCore::put_state(std::type_index type, std::any value) {
  std::lock_guard lock(mutex_);
  state_[type] = std::move(value);
}

std::any ShellCore::get_state(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = state_.find(type);
  return it == state_.end() ? std::any() : it->second;
}

void ShellCore::handle_message(std::string_view text, PageLink& link, CommandResponder responder,
                               AppHandle& handle) {
  // Parses without exceptions; a parse failure shows up as a discarded value.
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) {
    responder.reject("invalid IPC message");
    return;
  }
  CommandCall call;
  call.name = msg["cmd"].get<std::string>();
  call.window = link.label();
  call.responder = responder;
  // raw wins over args: each element must be an unsigned integer up to 255, so [1,300] is
  // rejected, and the payload becomes null.
  if (auto raw = msg.find("raw"); raw != msg.end()) {
    std::vector<std::uint8_t> bytes;
    if (!raw->is_array()) {
      responder.reject("invalid IPC message");
      return;
    }
    for (const auto& b : *raw) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        responder.reject("invalid IPC message");
        return;
      }
      bytes.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    call.raw = std::move(bytes);
    call.payload = nullptr;
  } else if (auto args = msg.find("args"); args != msg.end()) {
    call.payload = std::move(*args);
  }

  // plugin: commands must pass the ACL for the page's label and locality before module_command
  // answers them.
  if (call.name.starts_with("plugin:")) {
    if (!module_command_allowed(call.name, link.label(), link.local())) {
      responder.reject("Command " + call.name + " not allowed by ACL");
      return;
    }
    module_command(call.name, call, link);
    return;
  }
  // Program commands carry no permission, but only the application's own pages reach them.
  if (!link.local()) {
    responder.reject("Command " + call.name + " not allowed by ACL");
    return;
  }
  bool taken = false;
  if (invoke_) {
    // A throwing handler is logged and rejected only if it had not answered yet; otherwise the
    // page keeps whatever answer it already got.
    try {
      taken = invoke_(call);
    } catch (const std::exception& e) {
      logger(kDesktopLog)->error("command {} failed: {}", call.name, e.what());
      if (!responder.answered()) responder.reject("command " + call.name + " failed");
      return;
    }
  }
  // Without an invoke handler, or when it does not take the name, the page hears not found.
  if (!taken) responder.reject("Command " + call.name + " not found");
  (void)handle;
}

void ShellCore::module_command(std::string_view key, CommandCall& call, PageLink& link) {
  const auto& r = call.responder;
  const json& a = call.payload;
  // These readers give none when args are not an object or the field is missing or has the wrong
  // type, so each command needs only one check.
  auto str = [&](const char* k) -> std::optional<std::string> {
    if (!a.is_object()) return std::nullopt;
    auto it = a.find(k);
    if (it == a.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto num = [&](const char* k) -> std::optional<std::int64_t> {
    if (!a.is_object()) return std::nullopt;
    auto it = a.find(k);
    if (it == a.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  auto payload_of = [&]() -> json {
    if (a.is_object())
      if (auto it = a.find("payload"); it != a.end()) return *it;
    return nullptr;
  };

  if (key == "plugin:event|listen") {
    auto event = str("event");
    auto id = num("handler");
    // The handler id comes back as the value, and the page script later sends it as eventId to
    // unlisten.
    if (!event || !valid_event_name(*event) || !id) return r.reject("invalid args for command listen");
    link.subscribe(*id, *event);
    return r.resolve(*id);
  }
  if (key == "plugin:event|unlisten") {
    auto id = num("eventId");
    if (!id) return r.reject("invalid args for command unlisten");
    link.unsubscribe(*id);
    return r.resolve(nullptr);
  }
  if (key == "plugin:event|emit") {
    auto event = str("event");
    if (!event || !valid_event_name(*event)) return r.reject("invalid args for command emit");
    // emit reaches every sink, not only this page.
    emit(*event, payload_of());
    return r.resolve(nullptr);
  }
  if (key == "plugin:event|emit_to") {
    auto event = str("event");
    auto target = str("target");
    if (!event || !valid_event_name(*event) || !target) return r.reject("invalid args for command emit_to");
    emit_to(*target, *event, payload_of());
    return r.resolve(nullptr);
  }
  if (key == "plugin:dialog|open" || key == "plugin:dialog|save") {
    // Options that are missing or not an object become {}.
    json options = a.is_object() && a.contains("options") && a["options"].is_object() ? a["options"] : json::object();
    const bool save = key == "plugin:dialog|save";
    // What the user picked becomes a path the page may name afterwards.
    CommandResponder recorded([paths = page_paths, save, r](bool ok, std::string text) {
      if (!ok) return r.reject(std::move(text));
      // A parse failure gives a discarded value, which add_answer ignores as neither string nor
      // array.
      paths->add_answer(save ? PathUse::save : PathUse::send, json::parse(text, nullptr, false));
      r.resolve_json(std::move(text));
    });
    link.open_dialog(save, options, recorded);
    return;
  }
  if (key == "plugin:app|name") return r.resolve(config_.product_name);
  if (key == "plugin:app|version") return r.resolve(config_.version);
  if (key == "plugin:app|identifier") return r.resolve(config_.identifier);
  if (key == "plugin:window|title") return r.resolve(config_.window.title);
  if (key == "plugin:window|is_focused") return r.resolve(focused.load());
  // Granted but not offered by this shell: the program relies on none of the rest.
  r.reject("Command " + std::string(key) + " not found");
}

}  // namespace sorvane
