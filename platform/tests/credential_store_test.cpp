/*
 * Tests credential stores: an in-memory store with injectable faults, and the Secret Service store
 * with no session bus, with a bus on which nobody owns the service name, with a name owner that
 * never replies, and with FakeSecretService. The bus tests share a private session bus through the
 * SecretServiceBus fixture and skip when none is available. Timing checks show that a missing
 * service fails quickly while a silent one is given up after the store's own time-out.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "credential_fake_secret_service.h"
#include "sorvane/platform/credential_store.h"
#include "sorvane/testing/scoped_env.h"
#include "sorvane/testing/session_bus.h"
#include "sorvane/testing/temp_dir.h"

// GLib's D-Bus proxy leaks a few bytes each time its initialisation fails,
// which is what opening a store on a bus without a Secret Service does. GLib
// has no frame pointers, so only the slow unwinder sees that the leak is GIO's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libgio-2.0.so\n"; }
// Slow unwinding lets the leak suppression above see the libgio frames.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace sorvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Entries are keyed by service and user: writing to `a` never shows through `b`, a second write
// replaces the first, and a second remove reports NotFound.
TEST(MemoryCredentialStore, KeepsOneSecretPerServiceAndUser) {
  MemoryCredentialStore store;
  auto a = store.open_entry("svc", "identity");
  auto b = store.open_entry("svc", "other");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->read().status, CredentialStatus::NotFound);
  EXPECT_TRUE(a->write("first"));
  EXPECT_TRUE(a->write("second"));
  EXPECT_EQ(b->read().status, CredentialStatus::NotFound);
  auto got = a->read();
  EXPECT_EQ(got.status, CredentialStatus::Ok);
  EXPECT_EQ(got.secret, "second");
  EXPECT_EQ(a->remove(), CredentialStatus::Ok);
  EXPECT_EQ(a->remove(), CredentialStatus::NotFound);
  // get reads the store directly, without an entry, confirming the removal.
  EXPECT_FALSE(store.get("svc", "identity").has_value());
}

TEST(MemoryCredentialStore, FaultsBehaveLikeABrokenStore) {
  MemoryCredentialStore store;
  store.put("svc", "identity", "kept");
  // With `unavailable` no entry can be opened at all.
  store.set_faults({.unavailable = true});
  EXPECT_EQ(store.open_entry("svc", "identity"), nullptr);

  store.set_faults({.read_fails = true, .write_fails = true, .remove_fails = true});
  auto e = store.open_entry("svc", "identity");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->read().status, CredentialStatus::Failed);
  EXPECT_FALSE(e->write("new"));
  EXPECT_EQ(e->remove(), CredentialStatus::Failed);
  // The failed write left the earlier value in place.
  EXPECT_EQ(store.get("svc", "identity"), "kept");

  // A write that claims success but keeps nothing: only reading back reveals it.
  store.set_faults({.write_lost = true});
  EXPECT_TRUE(e->write("new"));
  EXPECT_EQ(e->read().secret, "kept");
  // Every call counts, failed or not: the refused open plus the later one make 2 opens, the failed
  // write plus the lost one 2 writes, and the failed read plus the read-back 2 reads.
  auto counts = store.counts();
  EXPECT_EQ(counts.opens, 2);
  EXPECT_EQ(counts.writes, 2);
  EXPECT_EQ(counts.reads, 2);
}

// With no bus address, no DISPLAY and an empty runtime folder the store has no bus to find, and
// must say so well inside its 5 s time-out.
TEST(SecretServiceStore, FailsAtOnceWithoutASessionBus) {
  TempDir runtime("sorvane-cred");
  ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().c_str());
  ScopedEnv display("DISPLAY", nullptr);
  auto store = make_secret_service_store(5s);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(store->open_entry("com.k47.sorvane.desktop", "identity"), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

// The tests below talk to services on a private session bus.
class SecretServiceBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address is set for the whole process before any test makes a store, so the store finds
    // this bus.
    if (address_ == nullptr) GTEST_SKIP() << "dbus-daemon is not available";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_->c_str(), 1);
  }

  // Null when no private bus could be started, which SetUp turns into a skip.
  const std::string* address_ = private_session_bus();
};

TEST_F(SecretServiceBus, NoSecretServiceOnTheBusMeansNoStore) {
  auto store = make_secret_service_store(5s);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(store->open_entry("com.k47.sorvane.desktop", "identity"), nullptr);
  // The bus answers at once that nobody owns the name; no time-out is needed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// Owns the Secret Service name on the bus and swallows every call, like a
// service stuck behind an unlock prompt.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  // Returning null from a GDBus filter drops the message, and the filter must then release the
  // reference it was given.
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

TEST_F(SecretServiceBus, AServiceThatNeverAnswersTimesOut) {
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* silent = g_dbus_connection_new_for_address_sync(address_->c_str(), flags, nullptr, nullptr, &error);
  ASSERT_NE(silent, nullptr) << (error ? error->message : "");
  g_dbus_connection_set_exit_on_close(silent, FALSE);
  GVariant* reply = g_dbus_connection_call_sync(
      silent, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  ASSERT_NE(reply, nullptr) << (error ? error->message : "");
  g_variant_unref(reply);
  // The filter goes on only after the name is owned, so the store's calls reach this connection
  // and are dropped unanswered.
  guint filter = g_dbus_connection_add_filter(silent, swallow_calls, nullptr, nullptr);

  auto store = make_secret_service_store(700ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(store->open_entry("com.k47.sorvane.desktop", "identity"), nullptr);
  auto took = std::chrono::steady_clock::now() - start;
  // With a 700 ms time-out, at least 600 ms shows the store actually waited, and under 5 s shows
  // its own time-out ended the wait.
  EXPECT_GE(took, 600ms);
  EXPECT_LT(took, 5s);

  // The filter is removed before closing so the connection shuts down normally.
  g_dbus_connection_remove_filter(silent, filter);
  g_dbus_connection_close_sync(silent, nullptr, nullptr);
  g_object_unref(silent);
}

using testing_support::FakeSecretService;

TEST_F(SecretServiceBus, WritesReadsReplacesAndDeletesOneCredential) {
  FakeSecretService service(*address_);
  ASSERT_TRUE(service.ready());
  auto store = make_secret_service_store(5s);
  auto entry = store->open_entry("com.k47.sorvane.desktop", "identity");
  ASSERT_NE(entry, nullptr);

  EXPECT_EQ(entry->read().status, CredentialStatus::NotFound);
  // Removing an absent credential is NotFound, not Failed.
  EXPECT_EQ(entry->remove(), CredentialStatus::NotFound);

  ASSERT_TRUE(entry->write("first secret"));
  auto stored = service.item();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->secret, "first secret");
  EXPECT_EQ(stored->attributes.at("service"), "com.k47.sorvane.desktop");
  EXPECT_EQ(stored->attributes.at("user"), "identity");
  // The label is the user and service joined by a dot.
  EXPECT_EQ(stored->label, "identity.com.k47.sorvane.desktop");
  // Into the default collection, addressed by its alias.
  EXPECT_EQ(service.last_create_collection(), "/org/freedesktop/secrets/aliases/default");

  auto got = entry->read();
  EXPECT_EQ(got.status, CredentialStatus::Ok);
  EXPECT_EQ(got.secret, "first secret");

  ASSERT_TRUE(entry->write("second secret"));
  // The second write replaces the stored secret.
  EXPECT_EQ(entry->read().secret, "second secret");

  // Another user of the same service is a different credential.
  auto other = store->open_entry("com.k47.sorvane.desktop", "someone-else");
  ASSERT_NE(other, nullptr);
  // A different user under the same service finds nothing.
  EXPECT_EQ(other->read().status, CredentialStatus::NotFound);

  EXPECT_EQ(entry->remove(), CredentialStatus::Ok);
  // Removal reaches the service, and a read afterwards is NotFound again.
  EXPECT_FALSE(service.item().has_value());
  EXPECT_EQ(entry->read().status, CredentialStatus::NotFound);
}

TEST_F(SecretServiceBus, ALockedCredentialIsAFailureNotAnAbsence) {
  FakeSecretService service(*address_);
  ASSERT_TRUE(service.ready());
  FakeSecretService::Item locked;
  locked.attributes = {{"service", "com.k47.sorvane.desktop"}, {"user", "identity"},
                       {"xdg:schema", "com.k47.sorvane.desktop.Credential"}};
  locked.secret = "kept behind the lock";
  locked.content_type = "text/plain";
  locked.locked = true;
  // A locked item whose attributes match this service and user; the fake's Unlock leaves it
  // locked.
  service.set_item(locked);

  auto store = make_secret_service_store(5s);
  auto entry = store->open_entry("com.k47.sorvane.desktop", "identity");
  ASSERT_NE(entry, nullptr);
  auto got = entry->read();
  // The item exists but cannot be read, so the store must report Failed rather than NotFound, and
  // hand back no secret.
  EXPECT_EQ(got.status, CredentialStatus::Failed);
  EXPECT_TRUE(got.secret.empty());
}

}  // namespace
}  // namespace sorvane
