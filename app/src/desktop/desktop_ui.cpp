/*
 * DesktopUi is the messenger's window-side hook. changed folds a burst of change reports into one
 * "changed" event sent after kChangedDelay, and notify shows a desktop notification through
 * libnotify on the blocking pool unless the window has focus. Both keep the shell core weakly and
 * do nothing once it is gone; the Notifications object is shared with posted jobs so it outlives a
 * pending one.
 */
#include "sorvane/app/desktop/desktop_ui.h"

#include <libnotify/notify.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include <boost/asio/post.hpp>

#include "sorvane/core/task.h"
#include "sorvane/platform/shell_core.h"

namespace sorvane {

// libnotify is set up once per process and is not made for concurrent use:
// every call goes through here under one lock.
struct DesktopUi::Notifications {
  explicit Notifications(std::string app_name) : app_name(std::move(app_name)) {}

  void show(const std::string& title, const std::string& body) {
    std::lock_guard lock(mu);
    // Setup is tried again on each show until it succeeds; while it fails the notification is
    // dropped.
    if (!notify_is_initted() && !notify_init(app_name.c_str())) return;
    std::string text = markup() ? escaped(body) : body;
    NotifyNotification* n = notify_notification_new(title.c_str(), text.c_str(), nullptr);
    GError* error = nullptr;
    notify_notification_show(n, &error);
    if (error) g_error_free(error);
    g_object_unref(n);
  }

  // Whether the server reads markup in bodies; asked once, when it answers.
  bool markup() {
    // Stays unset while the server returns no capabilities, so the next show asks again.
    if (!body_markup) {
      if (GList* caps = notify_get_server_caps()) {
        body_markup = false;
        for (GList* c = caps; c; c = c->next)
          if (std::string_view(static_cast<const char*>(c->data)) == "body-markup") body_markup = true;
        g_list_free_full(caps, g_free);
      }
    }
    // Unknown: escape, so a peer's text never becomes markup.
    return body_markup.value_or(true);
  }

  static std::string escaped(const std::string& text) {
    gchar* e = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string out(e);
    g_free(e);
    return out;
  }

  std::mutex mu;
  std::string app_name;
  std::optional<bool> body_markup;
};

DesktopUi::DesktopUi(const AppHandle& app, std::shared_ptr<Timebase> time)
    : core_(app.weak_core()),
      time_(std::move(time)),
      notifications_(std::make_shared<Notifications>(app.config().product_name)) {}

DesktopUi::~DesktopUi() = default;

void DesktopUi::changed() {
  // Only the first call of a burst schedules the event: three calls within the delay give one
  // event.
  if (pending_->exchange(true)) return;
  auto core = core_.lock();
  if (!core) {
    // Cleared so a later call can schedule once a core exists.
    pending_->store(false);
    return;
  }
  const Instant due = time_->now() + kChangedDelay;
  spawn_logged(core->runtime().get_executor(), "emit_changed_later",
               [weak = core_, time = time_, pending = pending_, due]() -> Task<void> {
                 co_await sleep_until(*time, due);
                 // Cleared before the emit, so a change reported during it schedules a new event.
                 pending->store(false);
                 if (auto c = weak.lock()) c->emit("changed", nullptr);
               });
}

void DesktopUi::notify(std::string title, std::string body) {
  auto core = core_.lock();
  // A focused window gets no notification.
  if (!core || core->focused.load()) return;
  boost::asio::post(core->blocking_pool(), [n = notifications_, title = std::move(title), body = std::move(body)] {
    n->show(title, body);
  });
}

}  // namespace sorvane
