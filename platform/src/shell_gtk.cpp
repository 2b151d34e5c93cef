/*
 * Hosts the application's page in a GTK window holding a WebKit view, and connects that page to
 * ShellCore. Shell::run builds the web context with the app scheme and every scheme registered so
 * far, injects the bridge script, wires the navigation, permission, drag, focus and geometry
 * signals, shows the window, loads the start page, and blocks in gtk_main until an exit request,
 * SIGINT/SIGTERM or the window's destruction ends the loop. Callbacks reach Impl through weak
 * pointers that stop locking once run returns. Work from other threads reaches GTK only through
 * post_main. Page messages go to ShellCore through on_message, and answers and events come back on
 * the main loop.
 */
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "sorvane/core/log.h"
#include "sorvane/platform/drawing.h"
#include "sorvane/platform/log_names.h"
#include "sorvane/platform/portal_theme.h"
#include "sorvane/platform/shell_core.h"

namespace sorvane {

using nlohmann::json;

namespace {

auto log() { return logger(kDesktopLog); }

// How long the set-up waits for the page's first frame: after the page has
// loaded, and at most after the window appeared.
constexpr guint kSetupAfterLoadMs = 60;
constexpr guint kSetupWaitMs = 2000;

// Runs fn on the main loop; never waits. Safe from any thread.
void post_main(std::function<void()> fn) {
  // The function is moved to the heap because the idle source carries only a raw pointer; the
  // destroy notify below frees it, whether the source ran or was removed unrun.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // One-shot: removing the source after the single call is what triggers the destroy notify
        // and frees the boxed function.
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// A reference released on the main thread, whichever thread drops it last.
struct MainRef {
  // The referenced object, owned by this MainRef: one reference is released when it is destroyed.
  gpointer object;
  // Release function for object; defaults to g_object_unref, and callers pass their own for
  // non-GObject references such as a script-message reply.
  void (*unref)(gpointer);
  explicit MainRef(gpointer o, void (*u)(gpointer) = g_object_unref) : object(o), unref(u) {}
  // Not copyable, so each reference is released exactly once; callers share one through
  // std::shared_ptr and the last owner's thread runs the destructor.
  MainRef(const MainRef&) = delete;
  // The destructor may run on a worker thread, so the pointer and release function are copied into
  // a posted task and the release happens later on the main loop.
  ~MainRef() {
    gpointer o = object;
    auto u = unref;
    post_main([o, u] { u(o); });
  }
};

// A null URI is never the app's; otherwise it matches the origin exactly or the origin followed by
// "/", so a URI whose text merely continues the origin's host is refused.
bool is_app_uri(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string origin(kAppOrigin);
  return u == origin || u.starts_with(origin + "/");
}

// GTK patterns are case-sensitive; "*.[jJ][pP][gG]" matches either case.
std::string any_case_pattern(const std::string& ext) {
  std::string p = "*.";
  for (char c : ext) {
    // isalpha, tolower and toupper take an unsigned char value; a negative char would be outside
    // their defined range.
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      p += '[';
      p += static_cast<char>(std::tolower(u));
      p += static_cast<char>(std::toupper(u));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      p += '[';
      p += c;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

// Turns a capture-free lambda into a GCallback: unary plus yields a plain function pointer, which
// is then cast. GLib calls it with the signal's own arguments, so the lambda's parameter list must
// match the signal's signature exactly; a capturing lambda does not compile here.
template <class F>
GCallback to_cb(F f) {
  return reinterpret_cast<GCallback>(+f);
}

}  // namespace

// Shell's state, shared by the window, the view and every callback; callbacks hold weak pointers
// to it, made in run from a non-owning shared_ptr.
struct Shell::Impl : std::enable_shared_from_this<Shell::Impl> {
  // Shared so that the handle and the page link can reach the same core.
  std::shared_ptr<ShellCore> core;
  AppHandle handle;
  SetupHook setup;
  // Called in order on every finished page load, reloads included; run appends the set-up trigger
  // here.
  std::vector<std::function<void()>> load_finished;
  // Set once gtk_init_check succeeds, which makes init a no-op on later calls.
  bool gtk_ready = false;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // What run returns: 0 unless exit_fn gave a code or the set-up hook failed, which makes it 1.
  int exit_code = 0;
  // True only while gtk_main is running, so gtk_main_quit is never called outside the loop.
  bool running = false;
  // Guards the set-up hook against its two triggers: whichever fires first runs it, the other
  // returns.
  bool setup_started = false;
  GtkCssProvider* window_css = nullptr;  // the window's colour before the page paints
  // The window's last size and place while neither maximised nor full screen:
  // a maximised window reports the screen's size, and a restart brings back
  // the size it had before.
  int normal_width = 0, normal_height = 0;
  // Stay empty on displays that keep window placement to themselves, and window_geometry then
  // reports no position.
  std::optional<int> normal_x, normal_y;
  std::vector<guint> signal_sources;  // SIGINT and SIGTERM, from init() on
  std::unique_ptr<PortalTheme> theme;  // from init() on

  // Drag state: GTK sends drag-leave before drag-drop, so a leave is only
  // announced once it is clear no drop follows.
  bool dragging = false;
  // Id of the pending 100 ms timer that announces drag-leave, or 0 when none is pending.
  guint leave_source = 0;
  // Position from drag-drop, held until drag-data-received builds the drop event.
  int drop_x = 0, drop_y = 0;

  class Link;
  // Created in run and added to the core as a sink; null before run.
  std::shared_ptr<Link> link;

  explicit Impl(ShellConfig config)
      : core(std::make_shared<ShellCore>(std::move(config))), handle(core) {}

  // Drag events go only to this window's own label.
  void emit_drag(const char* event, json payload) { core->emit_to(core->config().window.label, event, payload); }
};

// The page side of the core's messaging: labels, origin checks, event delivery and file dialogs.
// It holds only a weak pointer to Impl, so each method turns into an empty answer, a refusal or a
// no-op once Impl is gone.
class Shell::Impl::Link : public PageLink, public std::enable_shared_from_this<Shell::Impl::Link> {
 public:
  explicit Link(std::weak_ptr<Impl> impl) : impl_(std::move(impl)) {}

  std::string label() const override {
    auto i = impl_.lock();
    // Empty once Impl is gone.
    return i ? i->core->config().window.label : std::string();
  }

  bool local() const override {
    auto i = impl_.lock();
    // True only while a view exists and is currently showing a URI under the app origin.
    return i && i->view && is_app_uri(webkit_web_view_get_uri(i->view));
  }

  // May be called from any thread: the work is posted to the main loop, and a weak self-pointer
  // turns the task into a no-op if the link or the view is gone by then.
  void deliver_event(const std::string& event, const std::string& payload_json) override {
    std::weak_ptr<Link> self = shared_from_this();
    post_main([self, event, payload_json] {
      auto link = self.lock();
      if (!link) return;
      auto impl = link->impl_.lock();
      if (!impl || !impl->view) return;
      auto msg = link->event_message(event, payload_json);
      // When event_message produces nothing, nothing is sent to the page.
      if (!msg) return;
      // The guard makes the call do nothing on a page where the bridge object does not exist.
      std::string js = "window.__SORVANE_IPC__ && window.__SORVANE_IPC__.event(" + *msg + ")";
      // Fire and forget: no cancellable, no callback, so the script's result and any error are
      // dropped.
      webkit_web_view_evaluate_javascript(impl->view, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    });
  }

  // Builds a native file chooser from the JSON options and answers the responder once the user
  // closes it; the call itself returns at once.
  void open_dialog(bool save, const json& options, CommandResponder responder) override {
    auto impl = impl_.lock();
    // With no window to parent the dialog to, the request is rejected rather than shown.
    if (!impl || !impl->window) return responder.reject("File pickers are unavailable");
    // A missing or non-string option reads as an empty string.
    auto text = [&](const char* k) -> std::string {
      auto it = options.find(k);
      return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Only a JSON true counts; a missing key, a string "true" or a number is false.
    auto flag = [&](const char* k) {
      auto it = options.find(k);
      return it != options.end() && it->is_boolean() && it->get<bool>();
    };
    // Folder picking and multiple selection apply only to open dialogs; a save dialog ignores
    // both.
    bool directory = !save && flag("directory");
    bool multiple = !save && flag("multiple");
    std::string title = text("title");
    if (title.empty()) title = save ? "Save" : "Open";
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    // Null button labels leave the chooser's default labels in place.
    GtkFileChooserNative* dlg =
        gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(impl->window), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Each object in "filters" becomes one named filter built from its "extensions"; entries that
    // are not objects, and extensions that are not strings, are skipped.
    if (auto f = options.find("filters"); f != options.end() && f->is_array()) {
      for (const auto& filter : *f) {
        if (!filter.is_object()) continue;
        GtkFileFilter* ff = gtk_file_filter_new();
        if (auto n = filter.find("name"); n != filter.end() && n->is_string())
          gtk_file_filter_set_name(ff, n->get<std::string>().c_str());
        if (auto e = filter.find("extensions"); e != filter.end() && e->is_array())
          for (const auto& ext : *e)
            if (ext.is_string()) gtk_file_filter_add_pattern(ff, any_case_pattern(ext.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser, ff);  // takes the floating reference
      }
    }
    std::string def = text("defaultPath");
    if (!def.empty()) {
      // For a save, the path splits at its last slash: "/home/a/report.txt" opens in "/home/a"
      // with the name "report.txt"; "/report.txt" has its slash at 0, so the folder becomes "/"; a
      // path with no slash only fills in the name.
      if (save) {
        auto slash = def.rfind('/');
        if (slash == std::string::npos) {
          gtk_file_chooser_set_current_name(chooser, def.c_str());
        } else {
          gtk_file_chooser_set_current_folder(chooser, def.substr(0, slash ? slash : 1).c_str());
          gtk_file_chooser_set_current_name(chooser, def.substr(slash + 1).c_str());
        }
      } else if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, def.c_str());
      } else {
        gtk_file_chooser_set_filename(chooser, def.c_str());
      }
    }
    // The responder lives as data on the dialog object and is deleted with it, so it outlives this
    // call until the user answers.
    auto* boxed = new CommandResponder(std::move(responder));
    g_object_set_data_full(G_OBJECT(dlg), "sorvane-responder", boxed,
                           [](gpointer p) { delete static_cast<CommandResponder*>(p); });
    // On accept the answer is an array of paths in multiple mode, otherwise a single path string;
    // cancelling, closing or choosing nothing answers null.
    g_signal_connect(dlg, "response", to_cb([](GtkNativeDialog* d, gint response, gpointer) {
                       auto* r = static_cast<CommandResponder*>(g_object_get_data(G_OBJECT(d), "sorvane-responder"));
                       json answer = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GtkFileChooser* c = GTK_FILE_CHOOSER(d);
                         if (gtk_file_chooser_get_select_multiple(c)) {
                           answer = json::array();
                           GSList* names = gtk_file_chooser_get_filenames(c);
                           for (GSList* l = names; l; l = l->next) answer.push_back(static_cast<char*>(l->data));
                           g_slist_free_full(names, g_free);
                         } else if (char* name = gtk_file_chooser_get_filename(c)) {
                           answer = name;
                           g_free(name);
                         }
                       }
                       if (r) r->resolve(answer);
                       // Drops the reference from gtk_file_chooser_native_new after the answer is
                       // sent, which lets the dialog and its attached responder be freed.
                       g_object_unref(d);
                     }),
                     nullptr);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
  }

 private:
  std::weak_ptr<Impl> impl_;
};

namespace {

using Impl = Shell::Impl;

// User data for one registered scheme; WebKit's destroy notify frees it. The weak pointer lets
// requests arriving after Impl is gone fail instead of touching it.
struct SchemeData {
  std::weak_ptr<Impl> impl;
  std::string scheme;
};

// Turns a SchemeResponse into WebKit's response and completes the request; it must run on the main
// thread, which is why the custom-scheme responder posts it there.
void finish(WebKitURISchemeRequest* request, SchemeResponse r) {
  gsize len = r.body.size();
  GBytes* bytes = g_bytes_new(r.body.data(), len);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The memory stream holds its own reference to the bytes, so this one can go.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
  // Without a Content-Type header the body is served as application/octet-stream.
  std::string type = r.headers.get("Content-Type").value_or("application/octet-stream");
  webkit_uri_scheme_response_set_content_type(resp, type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // A handler's Content-Length is dropped and set from the real body size below, so the header
  // always agrees with the bytes sent.
  for (const auto& [k, v] : r.headers.items)
    if (g_ascii_strcasecmp(k.c_str(), "Content-Length") != 0) soup_message_headers_append(h, k.c_str(), v.c_str());
  soup_message_headers_set_content_length(h, static_cast<goffset>(len));
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// Serves the app's own assets synchronously from the core. A missing path asks for "/"; a failed
// lookup, or a request after Impl is gone, ends the request with a not-found error carrying the
// core's message, which is empty in the latter case.
void app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto impl = static_cast<SchemeData*>(data)->impl.lock();
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string error;
  std::optional<SchemeResponse> r;
  if (impl) r = impl->core->app_asset(path ? path : "/", error);
  if (!r) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", error.c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  finish(request, std::move(*r));
}

// Answers a request on a custom scheme through its registered handler, which may reply later and
// from another thread; an unknown scheme, or one arriving after Impl is gone, gets an empty 404.
void custom_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* sd = static_cast<SchemeData*>(data);
  auto impl = sd->impl.lock();
  const SchemeHandler* handler = impl ? impl->core->scheme_handler(sd->scheme) : nullptr;
  if (!handler) {
    SchemeResponse r;
    r.status = 404;
    finish(request, std::move(r));
    return;
  }
  SchemeRequest req;
  if (const char* m = webkit_uri_scheme_request_get_http_method(request)) req.method = m;
  if (const char* u = webkit_uri_scheme_request_get_uri(request)) req.uri = u;
  if (const char* p = webkit_uri_scheme_request_get_path(request)) req.path = p;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          static_cast<HttpHeaders*>(out)->items.emplace_back(name, value);
        },
        &req.headers);
  // The body is read in full before the handler runs, in 16 KiB chunks, until the stream reports
  // end or error; a read error just ends the body early.
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
    char buf[16384];
    gssize n;
    while ((n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr)) > 0)
      req.body.append(buf, static_cast<size_t>(n));
    g_object_unref(body);
  }
  // An extra reference keeps the request alive until the handler replies; MainRef makes the final
  // release happen on the main loop.
  auto ref = std::make_shared<MainRef>(g_object_ref(request));
  // Callable from any thread: the response is fixed up here and finishing the request is posted to
  // the main loop.
  SchemeResponder responder([ref](SchemeResponse r) {
    // Another origin's page fetches from this scheme (voice notes become blob: URLs).
    if (!r.headers.get("Access-Control-Allow-Origin")) r.headers.set("Access-Control-Allow-Origin", std::string(kAppOrigin));
    // Boxed in a shared_ptr because the posted std::function must be copyable while the response
    // is moved.
    auto boxed = std::make_shared<SchemeResponse>(std::move(r));
    post_main([ref, boxed] { finish(WEBKIT_URI_SCHEME_REQUEST(ref->object), std::move(*boxed)); });
  });
  (*handler)(impl->handle, std::move(req), std::move(responder));
}

// Receives "sorvane" script messages from the page and forwards them to the core. Returning FALSE
// leaves the message unanswered when Impl or its link is gone; TRUE promises that the reply comes
// later through the responder.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto impl = static_cast<std::weak_ptr<Impl>*>(data)->lock();
  if (!impl || !impl->link) return FALSE;
  std::string text;
  // A message that is not a JS string is passed on as empty text.
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  // The reply and the JS context are kept alive until the core answers, possibly from another
  // thread; both references are released on the main loop.
  auto reply_ref = std::make_shared<MainRef>(webkit_script_message_reply_ref(reply), [](gpointer p) {
    webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(p));
  });
  auto ctx_ref = std::make_shared<MainRef>(g_object_ref(jsc_value_get_context(value)));
  CommandResponder responder([reply_ref, ctx_ref](bool ok, std::string answer) {
    // The envelope is built on the answering thread, while the JS value is created only on the
    // main loop, inside the page's own context.
    auto env = std::make_shared<std::string>(answer_envelope(ok, answer));
    post_main([reply_ref, ctx_ref, env] {
      JSCValue* v = jsc_value_new_string(JSC_CONTEXT(ctx_ref->object), env->c_str());
      webkit_script_message_reply_return_value(static_cast<WebKitScriptMessageReply*>(reply_ref->object), v);
      g_object_unref(v);
    });
  });
  impl->core->handle_message(text, *impl->link, std::move(responder), impl->handle);
  return TRUE;
}

// X11 lets a client place its window; Wayland keeps the place to itself and
// answers 0, 0 for any window.
bool display_places_windows(GtkWidget* window) {
  // Checked by the display's type name, so any display other than X11 counts as one that places
  // windows itself.
  return g_strcmp0(G_OBJECT_TYPE_NAME(gtk_widget_get_display(window)), "GdkX11Display") == 0;
}

// Records the window's size, and on X11 its position, unless it is maximised, full screen or
// tiled, so the saved values always describe the floating window. Before the window is realised
// there is no GdkWindow to ask, so the size is recorded unconditionally.
void note_normal_geometry(Shell::Impl& im) {
  if (!im.window) return;
  if (GdkWindow* gw = gtk_widget_get_window(im.window)) {
    const GdkWindowState state = gdk_window_get_state(gw);
    if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) return;
  }
  GtkWindow* win = GTK_WINDOW(im.window);
  gtk_window_get_size(win, &im.normal_width, &im.normal_height);
  if (display_places_windows(im.window)) {
    int x = 0, y = 0;
    gtk_window_get_position(win, &x, &y);
    im.normal_x = x;
    im.normal_y = y;
  }
}

}  // namespace

// ---- Shell ----

Shell::Shell(ShellConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Shell::~Shell() {
  // The signal sources hold a raw Impl pointer, so they go before anything else.
  for (guint id : impl_->signal_sources) g_source_remove(id);
  impl_->theme.reset();
  // Once run has returned, the destroy handler's weak lock fails, so the fields are cleared here
  // by hand.
  if (impl_->window) gtk_widget_destroy(impl_->window);
  impl_->view = nullptr;
  impl_->window = nullptr;
  if (impl_->window_css) {
    // The provider was added to the whole screen, so it must be removed there explicitly as well
    // as unreferenced.
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(impl_->window_css));
    g_object_unref(impl_->window_css);
    impl_->window_css = nullptr;
  }
  // The runtime's threads call these: they stop first, so none reads one
  // while it is let go.
  impl_->core->stop_runtime();
  impl_->core->exit_fn = nullptr;
  impl_->core->present_fn = nullptr;
}

AppHandle& Shell::handle() { return impl_->handle; }
void Shell::register_scheme(std::string scheme, SchemeHandler handler) {
  impl_->core->register_scheme(std::move(scheme), std::move(handler));
}
void Shell::set_setup(SetupHook hook) { impl_->setup = std::move(hook); }
void Shell::set_invoke_handler(InvokeHandler handler) { impl_->core->set_invoke_handler(std::move(handler)); }
void Shell::on_load_finished(std::function<void()> callback) { impl_->load_finished.push_back(std::move(callback)); }

// Returns an error message when the display cannot be opened, otherwise nothing; repeat calls
// after success do nothing.
std::optional<std::string> Shell::init() {
  if (impl_->gtk_ready) return std::nullopt;
  // The window's WM_CLASS (X11) and application id (Wayland) come from these,
  // and the desktop entry and icon are named after the identifier, so the
  // launcher and task switcher show the program by its entry.
  const std::string& id = impl_->core->config().identifier;
  // Must come before gtk_init_check, which reads the program name.
  if (!id.empty()) g_set_prgname(id.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::string("cannot open the display");
  impl_->gtk_ready = true;
  // After the initialisation, which sets the class from the capitalised name.
  if (!id.empty()) {
    gdk_set_program_class(id.c_str());
    gtk_window_set_default_icon_name(id.c_str());
  }
  if (!impl_->theme) impl_->theme = follow_portal_theme_in_gtk();
  // Dispatched by the window loop: the window closes as if the user closed it,
  // and run() returns normally, so the program ends by its usual path.
  for (int sig : {SIGINT, SIGTERM}) {
    // g_unix_signal_add dispatches on the main loop, not inside the signal handler, so GTK can be
    // called here. The raw Impl pointer stays valid until the destructor removes these sources.
    impl_->signal_sources.push_back(g_unix_signal_add(
        sig,
        [](gpointer p) -> gboolean {
          auto* i = static_cast<Impl*>(p);
          if (i->window)
            gtk_widget_destroy(i->window);  // its destroy handler ends the loop
          else if (i->running)
            gtk_main_quit();
          // The source stays installed, so a second signal is handled as well; with neither a
          // window nor a running loop it does nothing.
          return G_SOURCE_CONTINUE;
        },
        impl_.get()));
  }
  return std::nullopt;
}

// Reports what a later start should restore: the normal geometry is refreshed first. A side never
// recorded (0) falls back to the configured size, and both sides are clamped, e.g. a recorded
// width of 0 uses cfg.width held between kWindowSideMin and kWindowSideMax. A position is given
// only when both coordinates are known.
std::optional<WindowGeometry> Shell::window_geometry() const {
  Impl& im = *impl_;
  if (!im.window) return std::nullopt;
  WindowGeometry g;
  g.maximized = gtk_window_is_maximized(GTK_WINDOW(im.window));
  note_normal_geometry(im);
  const WindowConfig& cfg = im.core->config().window;
  g.width = std::clamp(im.normal_width > 0 ? im.normal_width : cfg.width, kWindowSideMin, kWindowSideMax);
  g.height = std::clamp(im.normal_height > 0 ? im.normal_height : cfg.height, kWindowSideMin, kWindowSideMax);
  if (im.normal_x && im.normal_y) {
    g.x = std::clamp(*im.normal_x, -kWindowPlaceMax, kWindowPlaceMax);
    g.y = std::clamp(*im.normal_y, -kWindowPlaceMax, kWindowPlaceMax);
  }
  return g;
}

// Writes the view's visible area to a PNG file; done gets nothing on success and an error message
// otherwise, and is called exactly once on every path.
void Shell::snapshot(std::string png_path, std::function<void(std::optional<std::string>)> done) {
  if (!impl_->view) return done(std::string("no window"));
  struct Job {
    std::string path;
    std::function<void(std::optional<std::string>)> done;
  };
  auto* job = new Job{std::move(png_path), std::move(done)};
  webkit_web_view_get_snapshot(
      impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        // The callback owns the job from here on, so it is freed on every return.
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* err = nullptr;
        cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!s) {
          std::string e = err ? err->message : "snapshot failed";
          if (err) g_error_free(err);
          return job->done(e);
        }
        cairo_status_t st = cairo_surface_write_to_png(s, job->path.c_str());
        cairo_surface_destroy(s);
        if (st != CAIRO_STATUS_SUCCESS) return job->done(std::string(cairo_status_to_string(st)));
        job->done(std::nullopt);
      },
      job);
}

int Shell::run() {
  Impl& im = *impl_;
  if (auto e = init()) {
    std::fprintf(stderr, "%s\n", e->c_str());
    return 1;
  }
  const ShellConfig& cfg = im.core->config();
  // The empty deleter makes this a non-owning handle. When run returns, self is destroyed and
  // every weak pointer made from it stops locking, so late callbacks do nothing.
  std::shared_ptr<Impl> self(impl_.get(), [](Impl*) {});  // weak handles for callbacks; Shell owns Impl
  // Each GLib user-data slot below gets its own heap copy of this weak pointer, freed by that
  // slot's destroy notify.
  auto weak = std::make_shared<std::weak_ptr<Impl>>(self);

  // Callable from any thread; the code is stored and the loop stopped on the main loop. The idle
  // task can only run inside gtk_main, where running is already true.
  im.core->exit_fn = [weak](int code) {
    post_main([weak, code] {
      if (auto i = weak->lock()) {
        i->exit_code = code;
        if (i->running) gtk_main_quit();
      }
    });
  };
  im.core->present_fn = [weak] {
    post_main([weak] {
      auto i = weak->lock();
      if (!i || !i->window) return;
      gtk_window_present(GTK_WINDOW(i->window));
      log()->info("the window was brought forward for a second start");
    });
  };
  // From here on, the core's events for the page flow through the link's deliver_event.
  im.link = std::make_shared<Impl::Link>(*weak);
  im.core->add_sink(im.link);

  // Web context with our schemes.
  WebKitWebContext* ctx = webkit_web_context_new();
  // The app scheme is marked secure; the custom schemes below are additionally CORS-enabled, so
  // pages on the app origin can fetch from them.
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, std::string(kAppScheme).c_str());
  webkit_web_context_register_uri_scheme(
      ctx, std::string(kAppScheme).c_str(), app_scheme, new SchemeData{*weak, std::string(kAppScheme)},
      [](gpointer p) { delete static_cast<SchemeData*>(p); });
  // The scheme list is read once here, so a scheme registered after run has started gets no WebKit
  // handler.
  for (const auto& name : im.core->scheme_names()) {
    webkit_security_manager_register_uri_scheme_as_secure(sec, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, name.c_str());
    webkit_web_context_register_uri_scheme(ctx, name.c_str(), custom_scheme, new SchemeData{*weak, name},
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
  }

  // Content manager: the bridge before any page script, and its message channel.
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The allow list limits both injected scripts to pages under the app origin, in the top frame
  // only, before any page script runs.
  std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kShellBridgeJs, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  // The page moves its radar in fewer frames when every frame is drawn on
  // the processor (below), where each one costs a repaint of the window.
  const bool processor_drawing = !has_usable_render_node();
  if (processor_drawing) {
    WebKitUserScript* drawing =
        webkit_user_script_new("window.__SORVANE_DRAWING__ = 'processor';", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(ucm, drawing);
    webkit_user_script_unref(drawing);
  }
  // The page posts to "sorvane" and expects a reply; on_message answers through the reply object.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "sorvane", nullptr);
  g_signal_connect_data(ucm, "script-message-with-reply-received::sorvane", G_CALLBACK(on_message),
                        new std::weak_ptr<Impl>(*weak),
                        [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(p); },
                        GConnectFlags(0));

  // The view holds its own references to the context and content manager, so the local ones are
  // dropped right after.
  im.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                         "is-ephemeral", cfg.window.private_browsing ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(ctx);

  // Until the page paints, the view shows the page's own canvas colour (the
  // dark one when GTK prefers dark), never a blank white window.
  if (!cfg.window.background.empty()) {
    // Picks the dark colour when GTK prefers dark and one is configured, otherwise the normal one;
    // a colour GDK cannot parse changes nothing.
    auto paint = [](GObject* gtk_settings, GParamSpec*, gpointer p) {
      auto i = static_cast<std::weak_ptr<Impl>*>(p)->lock();
      if (!i || !i->view) return;
      gboolean dark = FALSE;
      g_object_get(gtk_settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
      const WindowConfig& w = i->core->config().window;
      const std::string& text = dark && !w.background_dark.empty() ? w.background_dark : w.background;
      GdkRGBA colour{};
      if (!gdk_rgba_parse(&colour, text.c_str())) return;
      webkit_web_view_set_background_color(i->view, &colour);
      // The view draws nothing until its web process is up: the window
      // under it wears the colour meanwhile.
      if (!i->window_css) {
        i->window_css = gtk_css_provider_new();
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(i->window_css),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      }
      // The rule targets the class added to the window below; reloading the same provider replaces
      // the previous rule when the theme flips.
      const std::string css = "window.sorvane-main { background-color: " + text + "; }";
      gtk_css_provider_load_from_data(i->window_css, css.c_str(), -1, nullptr);
    };
    GtkSettings* gtk_settings = gtk_settings_get_default();
    auto* ref = new std::weak_ptr<Impl>(*weak);
    // Applied once now, then again on every change of the dark-theme preference.
    paint(G_OBJECT(gtk_settings), nullptr, ref);
    g_signal_connect_data(gtk_settings, "notify::gtk-application-prefer-dark-theme", to_cb(+paint), ref,
                          [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(p); }, GConnectFlags(0));
  }

  WebKitSettings* settings = webkit_web_view_get_settings(im.view);
  // Developer tools, script-opened windows and swipe navigation are off; JavaScript stays on for
  // the bridge.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // With no graphics device, accelerated compositing runs on Mesa's software
  // OpenGL: loading it alone added a second to the first paint, and the
  // radar's sweep cost most of a core. WebKit's processor drawing does both
  // for a fraction of that; a machine with a device keeps the default.
  if (processor_drawing) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log()->info("no graphics device: the window draws on the processor");
  }

  // Nothing leaves the application origin: no navigation elsewhere, no new windows.
  g_signal_connect(im.view, "decide-policy",
                   to_cb([](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     // New-window requests are always dropped; navigations leaving the app origin
                     // are logged and refused. Returning FALSE leaves every other decision,
                     // same-origin navigation included, to WebKit's default handling.
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(d);
                       return TRUE;
                     }
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       auto* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(d));
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       if (!is_app_uri(uri)) {
                         log()->warn("navigation refused: {}", uri ? uri : "");
                         webkit_policy_decision_ignore(d);
                         return TRUE;
                       }
                     }
                     return FALSE;
                   }),
                   nullptr);
  // Returning no view means a request for a new web view never creates one.
  g_signal_connect(im.view, "create",
                   to_cb([](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // Camera, microphone, location, notifications and every other request: denied.
  g_signal_connect(im.view, "permission-request",
                   to_cb([](WebKitWebView*, WebKitPermissionRequest* r, gpointer) {
                     webkit_permission_request_deny(r);
                     return gboolean(TRUE);
                   }),
                   nullptr);
  // On commit, the link's subscriptions are cleared so a new document starts with none; on finish,
  // every load_finished callback runs, on each load and not only the first.
  g_signal_connect_data(im.view, "load-changed", to_cb([](WebKitWebView*, WebKitLoadEvent ev, gpointer p) {
                          auto i = static_cast<std::weak_ptr<Impl>*>(p)->lock();
                          if (!i) return;
                          if (ev == WEBKIT_LOAD_COMMITTED && i->link) i->link->clear_subscriptions();
                          if (ev == WEBKIT_LOAD_FINISHED)
                            for (auto& cb : i->load_finished) cb();
                        }),
                        new std::weak_ptr<Impl>(*weak),
                        [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(p); }, GConnectFlags(0));
  g_signal_connect(im.view, "web-process-terminated",
                   to_cb([](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                     // Only logged: the view is not reloaded, so the window stays without content.
                     log()->error("the web view's process ended (reason {})", static_cast<int>(reason));
                   }),
                   nullptr);

  // Files dragged onto the window become shell events, never document drops.
  gpointer wp = new std::weak_ptr<Impl>(*weak);
  // The drag handlers are connected without user data and fetch this weak pointer from the view;
  // it is freed when the view is finalised.
  g_object_set_data_full(G_OBJECT(im.view), "sorvane-impl", wp,
                         [](gpointer p) { delete static_cast<std::weak_ptr<Impl>*>(p); });
  g_signal_connect(im.view, "drag-motion",
                   to_cb([](GtkWidget* w, GdkDragContext* dc, gint x, gint y, guint time, gpointer) -> gboolean {
                     GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
                     bool has_files = false;
                     for (GList* l = gdk_drag_context_list_targets(dc); l; l = l->next)
                       if (GDK_POINTER_TO_ATOM(l->data) == uris) has_files = true;
                     if (!has_files) return FALSE;
                     auto i = static_cast<std::weak_ptr<Impl>*>(g_object_get_data(G_OBJECT(w), "sorvane-impl"))->lock();
                     if (!i) return FALSE;
                     if (i->leave_source) {
                       g_source_remove(i->leave_source);
                       i->leave_source = 0;
                     }
                     json pos = {{"x", x}, {"y", y}};
                     if (!i->dragging) {
                       i->dragging = true;
                       i->emit_drag("drag-enter", {{"paths", json::array()}, {"position", pos}});
                     }
                     i->emit_drag("drag-over", {{"position", pos}});
                     gdk_drag_status(dc, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   nullptr);
  // Announces drag-leave only after 100 ms without further motion or a drop, since GTK sends a
  // leave before each drop. The timer's user data is the weak pointer stored on the view.
  g_signal_connect(im.view, "drag-leave", to_cb([](GtkWidget* w, GdkDragContext*, guint, gpointer) {
                     auto i = static_cast<std::weak_ptr<Impl>*>(g_object_get_data(G_OBJECT(w), "sorvane-impl"))->lock();
                     if (!i || !i->dragging) return;
                     // The view never saw this drag; its own leave handling stays out of it.
                     g_signal_stop_emission_by_name(w, "drag-leave");
                     if (i->leave_source) return;
                     i->leave_source = g_timeout_add(
                         100,
                         [](gpointer p) -> gboolean {
                           auto i = static_cast<std::weak_ptr<Impl>*>(p)->lock();
                           if (i) {
                             i->leave_source = 0;
                             i->dragging = false;
                             i->emit_drag("drag-leave", nullptr);
                           }
                           return G_SOURCE_REMOVE;
                         },
                         g_object_get_data(G_OBJECT(w), "sorvane-impl"));
                   }),
                   nullptr);
  // Only a drag this code took over is handled: the pending leave is cancelled, the position is
  // kept, and the URI list is requested; the paths arrive in drag-data-received.
  g_signal_connect(im.view, "drag-drop",
                   to_cb([](GtkWidget* w, GdkDragContext* dc, gint x, gint y, guint time, gpointer) -> gboolean {
                     auto i = static_cast<std::weak_ptr<Impl>*>(g_object_get_data(G_OBJECT(w), "sorvane-impl"))->lock();
                     if (!i || !i->dragging) return FALSE;
                     if (i->leave_source) {
                       g_source_remove(i->leave_source);
                       i->leave_source = 0;
                     }
                     i->drop_x = x;
                     i->drop_y = y;
                     gtk_drag_get_data(w, dc, gdk_atom_intern_static_string("text/uri-list"), time);
                     return TRUE;
                   }),
                   nullptr);
  // Converts each file URI to a local path, skipping URIs that do not convert; records each path
  // in the core's page_paths as PathUse::send before announcing it; sends drag-drop with the paths
  // and the drop position; then ends the drag as a successful copy.
  g_signal_connect(im.view, "drag-data-received",
                   to_cb([](GtkWidget* w, GdkDragContext* dc, gint, gint, GtkSelectionData* data, guint,
                                  guint time, gpointer) {
                     auto i = static_cast<std::weak_ptr<Impl>*>(g_object_get_data(G_OBJECT(w), "sorvane-impl"))->lock();
                     if (!i || !i->dragging) return;
                     g_signal_stop_emission_by_name(w, "drag-data-received");
                     i->dragging = false;
                     json paths = json::array();
                     if (gchar** uris = gtk_selection_data_get_uris(data)) {
                       for (gchar** u = uris; *u; ++u)
                         if (gchar* p = g_filename_from_uri(*u, nullptr, nullptr)) {
                           i->core->page_paths->add(PathUse::send, p);
                           paths.push_back(p);
                           g_free(p);
                         }
                       g_strfreev(uris);
                     }
                     i->emit_drag("drag-drop", {{"paths", paths}, {"position", {{"x", i->drop_x}, {"y", i->drop_y}}}});
                     gtk_drag_finish(dc, TRUE, FALSE, time);
                   }),
                   nullptr);

  // The window.
  im.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The class matches the CSS rule that paints the window before the page does.
  gtk_style_context_add_class(gtk_widget_get_style_context(im.window), "sorvane-main");
  GtkWindow* win = GTK_WINDOW(im.window);
  gtk_window_set_title(win, cfg.window.title.c_str());
  const std::optional<WindowGeometry>& restore = cfg.window.restore;
  // A restored size never goes below the configured minimum, e.g. a saved width of 300 with
  // min_width 640 opens at 640; without a saved state the configured size is used.
  im.normal_width = restore ? std::max(restore->width, cfg.window.min_width) : cfg.window.width;
  im.normal_height = restore ? std::max(restore->height, cfg.window.min_height) : cfg.window.height;
  gtk_window_set_default_size(win, im.normal_width, im.normal_height);
  // A saved position is reused only when both coordinates exist and the display lets clients place
  // windows; otherwise the window is centred. Setting normal_x/y here means window_geometry
  // reports the position even before any configure event.
  if (restore && restore->x && restore->y && display_places_windows(im.window)) {
    im.normal_x = restore->x;
    im.normal_y = restore->y;
    gtk_window_move(win, *restore->x, *restore->y);
  } else {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  if (restore && restore->maximized) gtk_window_maximize(win);
  gtk_window_set_resizable(win, TRUE);
  GdkGeometry hints{};
  hints.min_width = cfg.window.min_width;
  hints.min_height = cfg.window.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(im.window), GTK_WIDGET(im.view));
  // Each change of the window's active state updates core->focused, then calls every focus
  // listener with the new value.
  g_signal_connect_data(im.window, "notify::is-active", to_cb([](GObject* o, GParamSpec*, gpointer p) {
                          auto i = static_cast<std::weak_ptr<Impl>*>(p)->lock();
                          if (!i) return;
                          bool active = gtk_window_is_active(GTK_WINDOW(o));
                          i->core->focused = active;
                          for (auto& l : i->core->focus_listeners) l(active);
                        }),
                        new std::weak_ptr<Impl>(*weak),
                        [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(p); }, GConnectFlags(0));
  // Records the floating geometry on each move or resize; returning FALSE lets GTK's own handling
  // continue.
  g_signal_connect_data(im.window, "configure-event", to_cb([](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                          if (auto i = static_cast<std::weak_ptr<Impl>*>(p)->lock()) note_normal_geometry(*i);
                          return FALSE;
                        }),
                        new std::weak_ptr<Impl>(*weak),
                        [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(p); }, GConnectFlags(0));
  // Clearing window and view tells every other path there is no window left; quitting the loop
  // here is also how the signal handler and a user close end run.
  g_signal_connect_data(im.window, "destroy", to_cb([](GtkWidget*, gpointer p) {
                          auto i = static_cast<std::weak_ptr<Impl>*>(p)->lock();
                          if (!i) return;
                          i->window = nullptr;
                          i->view = nullptr;
                          if (i->running) gtk_main_quit();
                        }),
                        new std::weak_ptr<Impl>(*weak),
                        [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<Impl>*>(p); }, GConnectFlags(0));

  gtk_widget_show_all(im.window);
  gtk_window_present(win);
  // The start page lives under the app origin, so its URI is the origin, a slash and the
  // configured page.
  std::string page = std::string(kAppOrigin) + "/" + cfg.window.page;
  webkit_web_view_load_uri(im.view, page.c_str());

  // The set-up hook runs on the loop and may hold it for seconds (a slow
  // disk, a locked keyring), and a held loop shows nothing new in the
  // window. So it waits until the page has loaded and had a moment to show
  // its first frame (the page's own loading state), or at most
  // kSetupWaitMs after the window appeared when the page never loads.
  auto run_setup = [weak] {
    auto i = weak->lock();
    if (!i || i->setup_started) return;
    i->setup_started = true;
    if (!i->setup) return;
    auto error = i->setup(i->handle);
    if (error) {
      // The program's own line: a set-up error is why the program did not start.
      std::fprintf(stderr, "%s failed to start: %s\n", i->core->config().product_name.c_str(), error->c_str());
      i->exit_code = 1;
      gtk_main_quit();
    }
  };
  // A one-shot timer whose boxed function is freed by the destroy notify after it runs.
  auto later = [](guint ms, std::function<void()> fn) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  };
  // Every finished load schedules set-up 60 ms later; e.g. a page finishing at 300 ms runs it at
  // about 360 ms, and the 2000 ms fallback below then finds setup_started and returns.
  im.load_finished.push_back([later, run_setup] { later(kSetupAfterLoadMs, run_setup); });
  later(kSetupWaitMs, run_setup);

  // running brackets gtk_main exactly, so quit requests made outside the loop are skipped.
  im.running = true;
  gtk_main();
  im.running = false;
  return im.exit_code;
}

}  // namespace sorvane
