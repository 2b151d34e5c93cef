/*
 * Stands in for the desktop portal's Settings interface on a test bus. It answers `Read` for the
 * color-scheme key with a stored value and emits `SettingChanged` on demand. The constructor
 * connects, registers the object and requests the portal name. The destructor releases the name,
 * unregisters and drops the connection. Replies are dispatched through the main context that was
 * the thread default when the object was registered.
 */
#include "sorvane/testing/fake_portal.h"

#include <gio/gio.h>

namespace sorvane {

namespace {

constexpr const char* kXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";
constexpr const char* kName = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// Calls a bus daemon method expecting a `(u)` reply and throws the result away. Errors are
// ignored, and the call waits at most 5000 ms.
void bus_call(GDBusConnection* bus, const char* method, GVariant* params) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            method, params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
                                            nullptr, nullptr);
  if (r) g_variant_unref(r);
}

}  // namespace

// Turning off exit-on-close keeps a bus that goes away from ending the test process. A null result
// means the connection failed.
GDBusConnection* connect_test_bus(const std::string& address) {
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

FakePortal::FakePortal(const std::string& address) {
  bus_ = connect_test_bus(address);
  // Without a connection, nothing is registered. The destructor then does nothing, and `change`
  // must not be called.
  if (!bus_) return;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
         GDBusMethodInvocation* inv, gpointer p) {
        auto* self = static_cast<FakePortal*>(p);
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        g_variant_get(params, "(&s&s)", &ns, &key);
        // Only `org.freedesktop.appearance` / `color-scheme` is served. Any other pair gets the
        // portal's NotFound error.
        if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0)
          return g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound",
                                                            "Requested setting not found");
        // The value is a `uint32` wrapped in a variant inside the `v` out argument, built from
        // `scheme_` at the moment of each call.
        g_dbus_method_invocation_return_value(
            inv, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->scheme_))));
      },
      nullptr, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_, kPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(node);
  bus_call(bus_, "RequestName", g_variant_new("(su)", kName, 4u));
}

FakePortal::~FakePortal() {
  if (!bus_) return;
  bus_call(bus_, "ReleaseName", g_variant_new("(s)", kName));
  g_dbus_connection_unregister_object(bus_, object_);
  g_object_unref(bus_);
}

// A null destination broadcasts the signal. Flushing makes sure it has been written before the
// caller goes on to check its effect.
void FakePortal::change(const char* ns, const char* key, GVariant* value) {
  g_dbus_connection_emit_signal(bus_, nullptr, kPath, "org.freedesktop.portal.Settings", "SettingChanged",
                                g_variant_new("(ssv)", ns, key, value), nullptr);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

}  // namespace sorvane
