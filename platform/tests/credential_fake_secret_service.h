#pragma once
// A small Secret Service on a test bus: one collection (alias "default"), at
// most one item, the "plain" session only. It serves from its own thread so the
// client under test can block while waiting for it.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gio/gio.h>

namespace sorvane::testing_support {

class FakeSecretService {
 public:
  struct Item {
    std::map<std::string, std::string> attributes;
    std::string label;
    std::string secret;
    std::string content_type;
    bool locked = false;
  };

  explicit FakeSecretService(std::string bus_address);
  ~FakeSecretService();
  FakeSecretService(const FakeSecretService&) = delete;
  FakeSecretService& operator=(const FakeSecretService&) = delete;

  bool ready() const { return ready_ok_; }
  std::optional<Item> item() const;
  void set_item(std::optional<Item> item);
  // Which alias the last CreateItem went through, as a collection path.
  std::string last_create_collection() const;

 private:
  void run();
  static void on_method(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface,
                                   const gchar* name, GError** error, gpointer self);
  void handle(const std::string& path, const std::string& iface, const std::string& method, GVariant* params,
              GDBusMethodInvocation* inv);
  GVariant* property(const std::string& iface, const std::string& name);

  std::string address_;
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  bool ready_ok_ = false;
  std::optional<Item> item_;
  std::string last_create_collection_;
};

}  // namespace sorvane::testing_support
