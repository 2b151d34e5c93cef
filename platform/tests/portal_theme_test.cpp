// The portal's colour-scheme setting, read at start and followed, from a fake
// portal on a private session bus.
#include <chrono>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "sorvane/platform/portal_theme.h"
#include "sorvane/testing/session_bus.h"

using namespace sorvane;

namespace {

GDBusConnection* connect(const std::string& address) {
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
  if (c) g_dbus_connection_set_exit_on_close(c, FALSE);
  return c;
}

constexpr const char* kXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

// The portal's Settings with one value of color-scheme; Read answers it
// wrapped twice, as the portal does.
struct FakePortal {
  GDBusConnection* bus = nullptr;
  guint object = 0;
  guint32 scheme = 0;
  bool answers = true;

  explicit FakePortal(const std::string& address) {
    bus = connect(address);
    if (!bus) return;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* inv, gpointer p) {
          auto* self = static_cast<FakePortal*>(p);
          const gchar* ns = nullptr;
          const gchar* key = nullptr;
          g_variant_get(params, "(&s&s)", &ns, &key);
          if (!self->answers || g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0)
            return g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound", "no");
          g_dbus_method_invocation_return_value(
              inv, g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->scheme))));
        },
        nullptr, nullptr, {}};
    object = g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable,
                                               this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }
  ~FakePortal() {
    if (!bus) return;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ReleaseName",
                                              g_variant_new("(s)", "org.freedesktop.portal.Desktop"),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_dbus_connection_unregister_object(bus, object);
    g_object_unref(bus);
  }
  void change(const char* ns, const char* key, GVariant* value) {
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged", g_variant_new("(ssv)", ns, key, value), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
};

// Runs the default main context until `done` holds or two seconds pass.
template <class F>
bool spin_until(F done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  return done();
}

void spin_for(std::chrono::milliseconds ms) {
  auto end = std::chrono::steady_clock::now() + ms;
  while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

class PortalThemeBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!address_) GTEST_SKIP() << "dbus-daemon is not available";
    client_ = connect(*address_);
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    if (client_) g_object_unref(client_);
  }
  const std::string* address_ = private_session_bus();
  GDBusConnection* client_ = nullptr;
};

}  // namespace

TEST(PortalTheme, OnlyPreferDarkIsDark) {
  struct Case {
    GVariant* value;
    std::optional<bool> dark;
  } cases[] = {
      {g_variant_new_uint32(0), false},
      {g_variant_new_uint32(1), true},
      {g_variant_new_uint32(2), false},
      {g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(1))), true},
      {g_variant_new_int32(1), std::nullopt},
      {g_variant_new_string("dark"), std::nullopt},
  };
  for (auto& c : cases) {
    g_variant_ref_sink(c.value);
    EXPECT_EQ(portal_prefers_dark(c.value), c.dark) << g_variant_print(c.value, TRUE);
    g_variant_unref(c.value);
  }
  EXPECT_EQ(portal_prefers_dark(nullptr), std::nullopt);
}

TEST_F(PortalThemeBus, ReadsTheSettingAndFollowsItsChanges) {
  FakePortal portal(*address_);
  ASSERT_NE(portal.bus, nullptr);
  portal.scheme = 1;
  std::vector<bool> seen;
  PortalTheme theme(client_, [&](bool dark) { seen.push_back(dark); });
  ASSERT_TRUE(spin_until([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen, std::vector<bool>{true});

  portal.change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2));
  ASSERT_TRUE(spin_until([&] { return seen.size() == 2; }));
  // Other settings and other namespaces are not the colour scheme.
  portal.change("org.freedesktop.appearance", "accent-color", g_variant_new_uint32(1));
  portal.change("org.gnome.desktop.interface", "color-scheme", g_variant_new_uint32(1));
  portal.change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
  ASSERT_TRUE(spin_until([&] { return seen.size() == 3; }));
  spin_for(std::chrono::milliseconds(100));
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST_F(PortalThemeBus, WithoutAPortalNothingIsHandedOnAndGoingAwayStopsFollowing) {
  std::vector<bool> seen;
  {
    PortalTheme theme(client_, [&](bool dark) { seen.push_back(dark); });
    spin_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(seen.empty());
  }
  FakePortal portal(*address_);
  ASSERT_NE(portal.bus, nullptr);
  portal.change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
  spin_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(seen.empty());
}
