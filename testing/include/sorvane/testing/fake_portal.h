#pragma once
// The desktop portal's Settings on a test bus, holding one value of
// org.freedesktop.appearance color-scheme: Read answers it wrapped twice, as
// the portal does, and `change` sends SettingChanged. It is served from the
// thread-default main context of the thread that makes it.
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace sorvane {

class FakePortal {
 public:
  // Connects to the bus at `address` and owns org.freedesktop.portal.Desktop.
  explicit FakePortal(const std::string& address);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  bool ready() const { return bus_ != nullptr; }
  // What Read answers: 0 no preference, 1 prefer dark, 2 prefer light.
  void set_scheme(unsigned value) { scheme_ = value; }
  unsigned scheme() const { return scheme_; }
  // Sends SettingChanged(ns, key, value), taking the floating value.
  void change(const char* ns, const char* key, GVariant* value);

 private:
  GDBusConnection* bus_ = nullptr;
  unsigned object_ = 0;
  unsigned scheme_ = 0;
};

// A bus connection of our own on `address`, not the process's shared one; null when it fails.
GDBusConnection* connect_test_bus(const std::string& address);

}  // namespace sorvane
