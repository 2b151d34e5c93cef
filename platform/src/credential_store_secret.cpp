// The Secret Service back end. Every call runs asynchronously on a private
// main context that this thread iterates until the answer or the time-out, so
// a keyring that waits on an unlock prompt cannot hold the caller forever and
// nothing depends on whoever runs the default main loop.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <libsecret/secret.h>

#include "sorvane/platform/credential_store.h"

namespace sorvane {

namespace {

// How long a cancelled call gets to wind down before it is abandoned.
constexpr guint kCancelGraceMs = 500;

const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.k47.sorvane.desktop.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Without a bus address or the per-user bus socket there is no session bus;
// GLib would otherwise try to autolaunch one, which is slow and pointless here.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat st {};
  std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

struct Waiter {
  GAsyncResult* result = nullptr;
  bool abandoned = false;
};

void on_ready(GObject*, GAsyncResult* result, gpointer data) {
  auto* w = static_cast<Waiter*>(data);
  if (w->abandoned) {
    delete w;
    return;
  }
  w->result = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean on_timer(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// Iterates the context until the call answered or the timer fired.
void iterate_until(GMainContext* ctx, Waiter* w, guint ms) {
  bool fired = false;
  GSource* timer = g_timeout_source_new(ms);
  g_source_set_callback(timer, on_timer, &fired, nullptr);
  g_source_attach(timer, ctx);
  while (w->result == nullptr && !fired) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
}

// Starts one asynchronous call on a private context and waits for it at most
// `timeout`. Answers the call's result (the caller finishes and unrefs it) or
// none on time-out, after cancelling the call.
template <class Start>
GAsyncResult* call_bounded(std::chrono::milliseconds timeout, Start start) {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GCancellable* cancel = g_cancellable_new();
  auto* w = new Waiter{};
  start(cancel, &on_ready, w);
  auto ms = timeout.count() <= 0 ? 1u : static_cast<guint>(timeout.count());
  iterate_until(ctx, w, ms);
  GAsyncResult* result = w->result;
  if (result == nullptr) {
    g_cancellable_cancel(cancel);
    iterate_until(ctx, w, kCancelGraceMs);
    if (w->result != nullptr) g_object_unref(w->result);
    // A call that still has not answered keeps the waiter; its callback frees it.
    if (w->result == nullptr) {
      w->abandoned = true;
      w = nullptr;
    }
  }
  delete w;
  g_object_unref(cancel);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  return result;
}

class Attributes {
 public:
  Attributes(const std::string& service, const std::string& user)
      : table_(secret_attributes_build(credential_schema(), "service", service.c_str(), "user", user.c_str(),
                                       nullptr)) {}
  ~Attributes() {
    if (table_ != nullptr) g_hash_table_unref(table_);
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(SecretService* service, std::string service_name, std::string user,
                     std::chrono::milliseconds timeout)
      : service_(service), service_name_(std::move(service_name)), user_(std::move(user)), timeout_(timeout) {}
  ~SecretServiceEntry() override { g_object_unref(service_); }

  CredentialRead read() override {
    Attributes attrs(service_name_, user_);
    if (attrs.get() == nullptr) return {CredentialStatus::Failed};
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GAsyncResult* r = call_bounded(timeout_, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
      secret_service_search(service_, credential_schema(), attrs.get(), flags, c, cb, d);
    });
    if (r == nullptr) return {CredentialStatus::Failed};
    GError* error = nullptr;
    GList* items = secret_service_search_finish(service_, r, &error);
    g_object_unref(r);
    if (error != nullptr) {
      g_error_free(error);
      g_list_free_full(items, g_object_unref);
      return {CredentialStatus::Failed};
    }
    if (items == nullptr) return {CredentialStatus::NotFound};
    // A credential that stays locked exists but cannot be read: never report it as absent.
    CredentialRead out{CredentialStatus::Failed};
    auto* item = static_cast<SecretItem*>(items->data);
    if (!secret_item_get_locked(item)) {
      if (SecretValue* value = secret_item_get_secret(item)) {
        gsize len = 0;
        const gchar* bytes = secret_value_get(value, &len);
        if (bytes != nullptr) out = CredentialRead{CredentialStatus::Ok, std::string(bytes, len)};
        secret_value_unref(value);
      }
    }
    g_list_free_full(items, g_object_unref);
    return out;
  }

  bool write(std::string_view secret) override {
    Attributes attrs(service_name_, user_);
    if (attrs.get() == nullptr) return false;
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    std::string label = user_ + "." + service_name_;
    GAsyncResult* r = call_bounded(timeout_, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
      secret_service_store(service_, credential_schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                           value, c, cb, d);
    });
    secret_value_unref(value);
    if (r == nullptr) return false;
    GError* error = nullptr;
    gboolean ok = secret_service_store_finish(service_, r, &error);
    g_object_unref(r);
    if (error != nullptr) g_error_free(error);
    return ok && error == nullptr;
  }

  CredentialStatus remove() override {
    Attributes attrs(service_name_, user_);
    if (attrs.get() == nullptr) return CredentialStatus::Failed;
    GAsyncResult* r = call_bounded(timeout_, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
      secret_service_clear(service_, credential_schema(), attrs.get(), c, cb, d);
    });
    if (r == nullptr) return CredentialStatus::Failed;
    GError* error = nullptr;
    gboolean removed = secret_service_clear_finish(service_, r, &error);
    g_object_unref(r);
    if (error != nullptr) {
      g_error_free(error);
      return CredentialStatus::Failed;
    }
    return removed ? CredentialStatus::Ok : CredentialStatus::NotFound;
  }

 private:
  SecretService* service_;
  std::string service_name_;
  std::string user_;
  std::chrono::milliseconds timeout_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::unique_ptr<CredentialEntry> open_entry(std::string_view service, std::string_view user) override {
    if (!session_bus_present()) return nullptr;
    // A session proves that a Secret Service really answers on the bus.
    GAsyncResult* r = call_bounded(timeout_, [&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
      secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, c, cb, d);
    });
    if (r == nullptr) return nullptr;
    GError* error = nullptr;
    SecretService* handle = secret_service_open_finish(r, &error);
    g_object_unref(r);
    if (error != nullptr) {
      g_error_free(error);
      if (handle != nullptr) g_object_unref(handle);
      return nullptr;
    }
    if (handle == nullptr) return nullptr;
    return std::make_unique<SecretServiceEntry>(handle, std::string(service), std::string(user), timeout_);
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::chrono::milliseconds timeout) {
  return std::make_unique<SecretServiceStore>(timeout);
}

}  // namespace sorvane
