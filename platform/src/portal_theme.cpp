/*
 * Follows the desktop's light or dark preference from the settings portal over D-Bus. Impl::start
 * subscribes to SettingChanged and reads the current value once. Both routes go through
 * portal_prefers_dark and call apply only with a known answer. Teardown cancels pending calls and
 * cuts the signal's link to Impl, so late deliveries do nothing.
 */
#include "sorvane/platform/portal_theme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace sorvane {

namespace {
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
}  // namespace

std::optional<bool> portal_prefers_dark(GVariant* value) {
  if (!value) return std::nullopt;
  // Takes its own reference because the loop below swaps v for each inner value and drops the one
  // it leaves.
  GVariant* v = g_variant_ref(value);
  // Read answers the value inside a variant inside a variant; the signal
  // and ReadOne inside one.
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<bool> dark;
  // Only a uint32 is understood: 1 means dark and any other number light, so 0 and 2 both give
  // false; any other type gives none.
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) dark = g_variant_get_uint32(v) == 1;
  g_variant_unref(v);
  return dark;
}

struct PortalTheme::Impl {
  Apply apply;
  GCancellable* cancel = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  // The signal's data: queued deliveries may still arrive after unsubscribing,
  // until GDBus lets the link go, so they find the object gone, not freed.
  struct Link {
    Impl* impl;
  };
  Link* link = nullptr;

  void hand_on(GVariant* value) {
    if (auto dark = portal_prefers_dark(value)) apply(*dark);
  }

  void start(GDBusConnection* connection) {
    bus = connection;
    // The match includes the namespace as first argument, so only appearance changes arrive; the
    // key is still checked in the handler.
    subscription = g_dbus_connection_signal_subscribe(
        bus, kPortal, kSettings, "SettingChanged", kPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer p) {
          const gchar* ns = nullptr;
          const gchar* key = nullptr;
          GVariant* value = nullptr;
          // Checking the shape first keeps g_variant_get from unpacking parameters of another
          // type.
          if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
          // ns and key borrow from params, while value is a new reference that must be released
          // below.
          g_variant_get(params, "(&s&sv)", &ns, &key, &value);
          Impl* self = static_cast<Link*>(p)->impl;
          if (self && g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) self->hand_on(value);
          g_variant_unref(value);
        },
        link = new Link{this}, [](gpointer p) { delete static_cast<Link*>(p); });
    g_dbus_connection_call(
        bus, kPortal, kPath, kSettings, "Read", g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, cancel,
        [](GObject* src, GAsyncResult* res, gpointer p) {
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          if (!reply) return;  // no portal, or cancelled: p may be gone, and nothing changes
          GVariant* value = nullptr;
          g_variant_get(reply, "(v)", &value);
          static_cast<Impl*>(p)->hand_on(value);
          g_variant_unref(value);
          g_variant_unref(reply);
        },
        this);
  }

  ~Impl() {
    // Cancelling first turns a still-pending bus lookup or Read into a failure, which its callback
    // ignores.
    g_cancellable_cancel(cancel);
    if (link) link->impl = nullptr;
    if (bus && subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (bus) g_object_unref(bus);
    g_object_unref(cancel);
  }
};

PortalTheme::PortalTheme(GDBusConnection* bus, Apply apply) : impl_(std::make_unique<Impl>()) {
  impl_->apply = std::move(apply);
  if (bus) {
    // Takes a reference of its own on the given bus, since the destructor unrefs whatever bus it
    // holds.
    impl_->start(G_DBUS_CONNECTION(g_object_ref(bus)));
    return;
  }
  // Without a given bus, the session bus is fetched asynchronously, and no subscription or Read
  // happens until it arrives.
  g_bus_get(
      G_BUS_TYPE_SESSION, impl_->cancel,
      [](GObject*, GAsyncResult* res, gpointer p) {
        GDBusConnection* connection = g_bus_get_finish(res, nullptr);
        if (!connection) return;  // no session bus, or cancelled
        static_cast<Impl*>(p)->start(connection);
      },
      impl_.get());
}

PortalTheme::~PortalTheme() = default;

std::unique_ptr<PortalTheme> follow_portal_theme_in_gtk() {
  return std::make_unique<PortalTheme>(nullptr, [](bool dark) {
    if (GtkSettings* s = gtk_settings_get_default())
      g_object_set(s, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  });
}

}  // namespace sorvane
