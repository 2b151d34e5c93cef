/*
 * Serves the `org.freedesktop.Notifications` interface on a given bus address from its own thread,
 * recording the summary and body of each `Notify` call. The constructor starts `run` and blocks
 * until it has tried to connect. `run` owns the main context, connection and loop, and dispatches
 * method calls to `Calls::on_method`. That handler shares `shown_` and `markup_` with other
 * threads under `mu_`. The destructor makes the loop quit from inside its own context and joins
 * the thread, after which `run` frees everything it made.
 */
#include "sorvane/testing/fake_notifications.h"

#include <gio/gio.h>

namespace sorvane {

namespace {

// Under the freedesktop notification spec, `Notify` takes app name, replaces id, icon, summary,
// body, actions, hints and timeout, in that order. Children 3 and 4 below are therefore summary
// and body.
constexpr const char* kXml = R"xml(
<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify">
  <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
</method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetServerInformation">
  <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
  <arg type="s" direction="out"/>
</method>
</interface></node>)xml";

}  // namespace

struct NotificationServer::Calls {
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<NotificationServer*>(self_ptr);
    std::string name = method;
    if (name == "GetCapabilities") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&b, "s", "body");
      std::lock_guard lock(self->mu_);
      // `body` is always advertised, while `body-markup` is advertised only when the server was
      // built with markup.
      if (self->markup_) g_variant_builder_add(&b, "s", "body-markup");
      g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
    } else if (name == "Notify") {
      const gchar *summary = nullptr, *body = nullptr;
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      {
        std::lock_guard lock(self->mu_);
        // Summary and body are borrowed from `params`, so they are copied into strings here,
        // before the call returns.
        self->shown_.emplace_back(summary, body);
      }
      // Every notification gets id 1.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "sorvane", "1", "1.2"));
    } else {
      // `CloseNotification` and any other method get an empty reply.
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }
};

// The wait ends when `started_` is set, whether or not the connection worked. `ready_` records
// which of the two happened.
NotificationServer::NotificationServer(std::string address, bool markup) : address_(std::move(address)), markup_(markup) {
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return started_; });
}

NotificationServer::~NotificationServer() {
  // Quitting goes through an idle source on the server's own context, so `g_main_loop_quit` runs
  // on the loop's thread. When `loop_` is null, `run` never entered a loop and is already
  // finishing.
  if (loop_) {
    GSource* idle = g_idle_source_new();
    g_source_set_callback(
        idle, [](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return gboolean(G_SOURCE_REMOVE); },
        loop_, nullptr);
    g_source_attach(idle, ctx_);
    g_source_unref(idle);
  }
  thread_.join();
}

void NotificationServer::run() {
  ctx_ = g_main_context_new();
  // Pushing the context as the thread default makes GDBus dispatch this connection's calls on this
  // thread.
  g_main_context_push_thread_default(ctx_);
  // Authenticates as a client and performs the bus handshake, so names can be requested.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, nullptr);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  guint id = 0;
  bool ok = conn && info;
  if (ok) {
    g_dbus_connection_set_exit_on_close(conn, FALSE);
    static const GDBusInterfaceVTable vtable = {Calls::on_method, nullptr, nullptr, {}};
    id = g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                           this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    // Success needs the object registered and some reply to `RequestName`; the reply's value is
    // not inspected.
    ok = id != 0 && reply;
    if (reply) g_variant_unref(reply);
  }
  // The loop exists only on success, so the destructor's `loop_` check tells it whether there is a
  // loop to stop.
  if (ok) loop_ = g_main_loop_new(ctx_, FALSE);
  {
    std::lock_guard lock(mu_);
    started_ = true;
    ready_ = ok;
  }
  cv_.notify_all();
  if (ok) g_main_loop_run(loop_);
  if (id) g_dbus_connection_unregister_object(conn, id);
  if (conn) {
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
  }
  if (info) g_dbus_node_info_unref(info);
  if (loop_) g_main_loop_unref(loop_);
  // Runs any sources still pending, such as the quit source, before the context is released.
  while (g_main_context_iteration(ctx_, FALSE)) {
  }
  g_main_context_pop_thread_default(ctx_);
  g_main_context_unref(ctx_);
}

}  // namespace sorvane
