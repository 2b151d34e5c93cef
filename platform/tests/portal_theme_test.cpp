// The portal's colour-scheme setting, read at start and followed, from a fake
// portal on a private session bus.
#include <chrono>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "sorvane/platform/portal_theme.h"
#include "sorvane/testing/fake_portal.h"
#include "sorvane/testing/session_bus.h"

using namespace sorvane;

namespace {

// Runs the default main context until `done` holds or two seconds pass.
template <class F>
bool spin_until(F done) {
  // The loop polls without blocking, so the deadline is checked between iterations. The last call
  // reports whether the condition held, even after time ran out.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  return done();
}

// Runs the default context for a fixed time whatever happens. Tests use it to let late or unwanted
// callbacks arrive before checking that none came.
void spin_for(std::chrono::milliseconds ms) {
  auto end = std::chrono::steady_clock::now() + ms;
  while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}

class PortalThemeBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // With no private bus address the test is skipped, not failed.
    if (!address_) GTEST_SKIP() << "dbus-daemon is not available";
    client_ = connect_test_bus(*address_);
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    if (client_) g_object_unref(client_);
  }
  // This member is set when the fixture is built, before SetUp runs. A null pointer means no bus
  // could be started.
  const std::string* address_ = private_session_bus();
  GDBusConnection* client_ = nullptr;
};

}  // namespace

// Only an unsigned 32-bit value of 1 counts as dark, even when nested in variants. Other uint32
// values are not dark, and other types or null give no answer.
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
    // The g_variant_new_* values start as floating references. Sinking them lets each value be
    // passed and printed, then released exactly once.
    g_variant_ref_sink(c.value);
    EXPECT_EQ(portal_prefers_dark(c.value), c.dark) << g_variant_print(c.value, TRUE);
    g_variant_unref(c.value);
  }
  EXPECT_EQ(portal_prefers_dark(nullptr), std::nullopt);
}

TEST_F(PortalThemeBus, ReadsTheSettingAndFollowsItsChanges) {
  FakePortal portal(*address_);
  ASSERT_TRUE(portal.ready());
  portal.set_scheme(1);
  std::vector<bool> seen;
  // The callback is reached through the main context, so the test spins it until the first read
  // arrives.
  PortalTheme theme(client_, [&](bool dark) { seen.push_back(dark); });
  ASSERT_TRUE(spin_until([&] { return seen.size() == 1; }));
  EXPECT_EQ(seen, std::vector<bool>{true});

  // The change to 2 must arrive as false. The two unrelated changes must add nothing, so the third
  // entry comes only from the later color-scheme change.
  portal.change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(2));
  ASSERT_TRUE(spin_until([&] { return seen.size() == 2; }));
  // Other settings and other namespaces are not the colour scheme.
  portal.change("org.freedesktop.appearance", "accent-color", g_variant_new_uint32(1));
  portal.change("org.gnome.desktop.interface", "color-scheme", g_variant_new_uint32(1));
  portal.change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
  ASSERT_TRUE(spin_until([&] { return seen.size() == 3; }));
  // The extra spin lets any stray callback arrive before the exact sequence is compared.
  spin_for(std::chrono::milliseconds(100));
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
}

TEST_F(PortalThemeBus, WithoutAPortalNothingIsHandedOnAndGoingAwayStopsFollowing) {
  std::vector<bool> seen;
  {
    // With no portal on the bus, building and running the theme must call nothing.
    PortalTheme theme(client_, [&](bool dark) { seen.push_back(dark); });
    spin_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(seen.empty());
  }
  // A portal that appears after the theme is gone must not reach the dropped callback.
  FakePortal portal(*address_);
  ASSERT_TRUE(portal.ready());
  portal.change("org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(1));
  spin_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(seen.empty());
}
