#pragma once
// The window suites reach the page through the one toplevel that holds a web
// view: the program's "main" window; and drive it with a script of steps.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sorvane/platform/shell.h"

namespace sorvane {

inline WebKitWebView* page_view() {
  GList* tops = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* l = tops; l && !view; l = l->next) {
    if (!GTK_IS_BIN(l->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(tops);
  return view;
}

// A list of steps on the main loop: each waits (checked every 100 ms) until
// its condition holds, then acts; the whole script has a time limit, after
// which the loop ends with status 2 and `stuck` names the step.
class Script {
 public:
  explicit Script(AppHandle& app) : app_(app) {}
  // A loop that ended early (an erase) leaves the sources behind: the next
  // loop must not run them.
  ~Script() {
    if (tick_) g_source_remove(tick_);
    if (limit_) g_source_remove(limit_);
  }
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  void step(std::string what, std::function<bool()> until, std::function<void()> act = {}) {
    steps_.push_back({std::move(what), std::move(until), std::move(act)});
  }
  // The page's answer to an expression, as JSON text; empty until it arrives.
  // Evaluated again on each call once the last answer is in.
  const std::string& js(const std::string& expression) {
    auto& e = evals_[expression];
    if (!e) e = std::make_shared<Eval>();
    if (!e->busy) run_js(expression, e);
    return e->last;
  }
  bool js_true(const std::string& expression) { return js("!!(" + expression + ")") == "true"; }
  // Runs a statement in the page without waiting for it.
  void run(const std::string& statement) {
    if (auto* view = page_view())
      webkit_web_view_evaluate_javascript(view, statement.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  // Runs the steps; the loop ends with app.exit(0) after the last one.
  void start(int limit_seconds) {
    tick_ = g_timeout_add(100, [](gpointer p) -> gboolean { return static_cast<Script*>(p)->tick(); }, this);
    limit_ = g_timeout_add_seconds(limit_seconds, [](gpointer p) -> gboolean {
      auto* s = static_cast<Script*>(p);
      s->stuck = s->next_ < s->steps_.size() ? s->steps_[s->next_].what : "the end";
      s->done_ = true;
      s->limit_ = 0;
      s->app_.exit(2);
      return G_SOURCE_REMOVE;
    }, this);
  }

  std::string stuck;

 private:
  struct Step {
    std::string what;
    std::function<bool()> until;
    std::function<void()> act;
  };
  struct Eval {
    bool busy = false;
    std::string last;
  };

  // The answer may come after the script has gone (a loop that ended): it
  // holds its own reference to where it writes.
  void run_js(const std::string& expression, const std::shared_ptr<Eval>& e) {
    WebKitWebView* view = page_view();
    if (!view) return;
    e->busy = true;
    const std::string script = "JSON.stringify(" + expression + ")";
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
          std::unique_ptr<std::shared_ptr<Eval>> held(static_cast<std::shared_ptr<Eval>*>(p));
          Eval* e = held->get();
          e->busy = false;
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            gchar* text = jsc_value_to_string(value);
            e->last = text ? text : "";
            g_free(text);
            g_object_unref(value);
          } else {
            e->last = "";
            g_error_free(error);
          }
        },
        new std::shared_ptr<Eval>(e));
  }

  gboolean tick() {
    if (done_) {
      tick_ = 0;
      return G_SOURCE_REMOVE;
    }
    while (next_ < steps_.size() && steps_[next_].until()) {
      if (steps_[next_].act) steps_[next_].act();
      ++next_;
    }
    if (next_ < steps_.size()) return G_SOURCE_CONTINUE;
    done_ = true;
    tick_ = 0;
    g_source_remove(limit_);
    limit_ = 0;
    app_.exit(0);
    return G_SOURCE_REMOVE;
  }

  AppHandle& app_;
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  bool done_ = false;
  guint tick_ = 0;
  guint limit_ = 0;
  std::map<std::string, std::shared_ptr<Eval>> evals_;
};

}  // namespace sorvane
