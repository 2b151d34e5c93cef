/*
 * Stands in for a Secret Service on a test bus so the credential store can be tested without a
 * real keyring. The constructor starts run() on its own thread and blocks until that thread has
 * connected, registered five objects and requested the well-known name, recording whether all of
 * it worked. Method calls and property reads arrive on that thread through the static callbacks
 * on_method and on_get_property, which forward to handle and property. Those two, like item,
 * set_item and last_create_collection, take mu_, so a test can seed or inspect the single item
 * while the service runs. The destructor queues a quit on the service's own context and joins the
 * thread.
 */
#include "credential_fake_secret_service.h"

#include <vector>

namespace sorvane::testing_support {

namespace {

// The alias path is registered with the collection interface as well, so clients may address the
// default collection through either path; CreateItem records which one was used.
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kCollectionPath = "/org/freedesktop/secrets/collection/login";
constexpr const char* kAliasPath = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kItemPath = "/org/freedesktop/secrets/collection/login/1";
constexpr const char* kSessionPath = "/org/freedesktop/secrets/session/1";

// Declares only the members this fake answers. Registration takes each interface from here, and
// GDBus checks incoming argument signatures against it before handle sees a call.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg name="items" type="ao" direction="in"/><arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg name="name" type="s" direction="in"/><arg name="collection" type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg name="properties" type="a{sv}" direction="in"/><arg name="secret" type="(oayays)" direction="in"/>
      <arg name="replace" type="b" direction="in"/>
      <arg name="item" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete"><arg name="prompt" type="o" direction="out"/></method>
    <method name="GetSecret">
      <arg name="session" type="o" direction="in"/><arg name="secret" type="(oayays)" direction="out"/>
    </method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
</node>)xml";

// Returns a floating ay; the "@ay" in the enclosing g_variant_new takes it.
GVariant* bytes_variant(const std::string& s) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1);
}

// The length comes from the array, so a secret with NUL bytes survives whole.
std::string bytes_of(GVariant* ay) {
  gsize n = 0;
  const void* data = g_variant_get_fixed_array(ay, &n, 1);
  return std::string(static_cast<const char*>(data), n);
}

// A secret struct of session, parameters, value and content type; the plain session has empty
// parameters and carries the value unencrypted.
GVariant* secret_variant(const FakeSecretService::Item& item) {
  return g_variant_new("(o@ay@ays)", kSessionPath, bytes_variant(""), bytes_variant(item.secret),
                       item.content_type.c_str());
}

// An empty list gives an empty "ao", which is how "no objects" is answered.
GVariant* path_list(const std::vector<const char*>& paths) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
  for (const char* p : paths) g_variant_builder_add(&b, "o", p);
  return g_variant_builder_end(&b);
}

// Runs on the service's context, so the loop is stopped by its own thread; returning
// G_SOURCE_REMOVE makes it fire once.
gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

FakeSecretService::FakeSecretService(std::string bus_address) : address_(std::move(bus_address)) {
  // Started in the body, after every member, mu_ and cv_ included, is constructed, since run()
  // uses them.
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mu_);
  // Waits for started_, which run() sets on failure too; ready() then tells which it was.
  cv_.wait(lock, [this] { return started_; });
}

FakeSecretService::~FakeSecretService() {
  // A null loop_ means setup failed and run() has already returned or is returning, so joining is
  // enough.
  if (loop_ != nullptr) {
    // An idle source attached to ctx_ wakes that context and runs quit_loop on the service thread.
    GSource* idle = g_idle_source_new();
    g_source_set_callback(idle, quit_loop, loop_, nullptr);
    g_source_attach(idle, ctx_);
    g_source_unref(idle);
  }
  thread_.join();
}

std::optional<FakeSecretService::Item> FakeSecretService::item() const {
  std::lock_guard lock(mu_);
  return item_;
}

void FakeSecretService::set_item(std::optional<Item> item) {
  std::lock_guard lock(mu_);
  item_ = std::move(item);
}

std::string FakeSecretService::last_create_collection() const {
  std::lock_guard lock(mu_);
  return last_create_collection_;
}

void FakeSecretService::run() {
  ctx_ = g_main_context_new();
  // Made thread-default so the connection created below dispatches its callbacks on this thread
  // and context.
  g_main_context_push_thread_default(ctx_);
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(address_.c_str(), flags, nullptr, nullptr, &error);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  std::vector<guint> ids;
  bool ok = conn != nullptr && info != nullptr;
  if (ok) {
    // Without this, the bus closing would end the whole test process.
    g_dbus_connection_set_exit_on_close(conn, FALSE);
    // Static because GDBus keeps the pointer for as long as the objects stay registered; no
    // set-property handler, so every property is read-only.
    static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
    const std::pair<const char*, const char*> objects[] = {
        {kServicePath, "org.freedesktop.Secret.Service"},
        {kCollectionPath, "org.freedesktop.Secret.Collection"},
        {kAliasPath, "org.freedesktop.Secret.Collection"},
        {kItemPath, "org.freedesktop.Secret.Item"},
        {kSessionPath, "org.freedesktop.Secret.Session"},
    };
    for (const auto& [path, iface] : objects) {
      // `this` is the user data each callback receives; ids are kept even when some registrations
      // fail, so teardown can undo the ones that worked.
      guint id = g_dbus_connection_register_object(conn, path, g_dbus_node_info_lookup_interface(info, iface),
                                                   &vtable, this, nullptr, nullptr);
      ok = ok && id != 0;
      if (id != 0) ids.push_back(id);
    }
    // Owning the well-known name is what lets the store under test find this service; the call
    // blocks for at most 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    ok = ok && reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
  }
  if (error != nullptr) g_error_free(error);
  // The loop exists only after full success; the destructor uses a null loop_ to know nothing is
  // running.
  if (ok) loop_ = g_main_loop_new(ctx_, FALSE);
  {
    // Both flags are set under mu_ so the constructor's wait sees them together.
    std::lock_guard lock(mu_);
    started_ = true;
    ready_ok_ = ok;
  }
  cv_.notify_all();
  // Runs until quit_loop, queued by the destructor, stops it.
  if (ok) g_main_loop_run(loop_);

  // Teardown runs after either outcome and releases whatever was created.
  for (guint id : ids) g_dbus_connection_unregister_object(conn, id);
  if (conn != nullptr) {
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
  }
  if (info != nullptr) g_dbus_node_info_unref(info);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  // Let the closed connection's last callbacks run before the context goes.
  while (g_main_context_iteration(ctx_, FALSE)) {
  }
  // Popped only after the final drain, so those callbacks still run on this context.
  g_main_context_pop_thread_default(ctx_);
  g_main_context_unref(ctx_);
}

void FakeSecretService::on_method(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface,
                                  const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
  // `self` is the pointer passed at registration.
  static_cast<FakeSecretService*>(self)->handle(path, iface, method, params, inv);
}

GVariant* FakeSecretService::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                                             const gchar* name, GError** error, gpointer self) {
  GVariant* value = static_cast<FakeSecretService*>(self)->property(iface, name);
  // GDBus needs the error set whenever no value is returned.
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

void FakeSecretService::handle(const std::string& path, const std::string& iface, const std::string& method,
                               GVariant* params, GDBusMethodInvocation* inv) {
  // Held for the whole call, replies included, so a test thread never sees item_ mid-change.
  std::lock_guard lock(mu_);
  // Calls are chosen by method name alone; the object path matters only to CreateItem, and Delete
  // on any registered path removes the item.
  if (method == "OpenSession") {
    const gchar* algorithm = nullptr;
    GVariant* input = nullptr;
    g_variant_get(params, "(&sv)", &algorithm, &input);
    // The session input is not used, but the boxed "v" it was unpacked into is owned here.
    g_variant_unref(input);
    if (std::string(algorithm) != "plain") {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.NotSupported", "plain only");
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(vo)", g_variant_new_string(""), kSessionPath));
  } else if (method == "SearchItems") {
    GVariantIter* it = nullptr;
    g_variant_get(params, "(a{ss})", &it);
    // Every queried pair must equal the item's; extra attributes on the item do not matter, so a
    // query for {service, user} matches an item that also has xdg:schema, and an empty query
    // matches any item.
    bool match = item_.has_value();
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    // The loop always runs to its end, because g_variant_iter_loop releases its last values only
    // when it finishes.
    while (g_variant_iter_loop(it, "{&s&s}", &key, &value)) {
      if (match) {
        auto found = item_->attributes.find(key);
        match = found != item_->attributes.end() && found->second == value;
      }
    }
    g_variant_iter_free(it);
    std::vector<const char*> unlocked, locked;
    // A matching locked item is listed under `locked`, which is what drives a client towards
    // Unlock.
    if (match) (item_->locked ? locked : unlocked).push_back(kItemPath);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@ao@ao)", path_list(unlocked), path_list(locked)));
  } else if (method == "Unlock") {
    // Like a user who dismisses the unlock prompt: nothing gets unlocked.
    std::vector<const char*> unlocked;
    // Returns only an already unlocked item, with "/" as the prompt, so a locked item stays
    // locked.
    if (item_ && !item_->locked) unlocked.push_back(kItemPath);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@aoo)", path_list(unlocked), "/"));
  } else if (method == "GetSecrets") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{o(oayays)}"));
    // An absent or locked item is left out, giving an empty map.
    if (item_ && !item_->locked) g_variant_builder_add(&b, "{o@(oayays)}", kItemPath, secret_variant(*item_));
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@a{o(oayays)})", g_variant_builder_end(&b)));
  } else if (method == "GetSecret") {
    // An absent item gets the same IsLocked error as a locked one.
    if (!item_ || item_->locked) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.Secret.Error.IsLocked", "locked");
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(@(oayays))", secret_variant(*item_)));
  } else if (method == "ReadAlias") {
    const gchar* name = nullptr;
    g_variant_get(params, "(&s)", &name);
    // Only "default" resolves; any other alias gets "/", meaning no collection.
    g_dbus_method_invocation_return_value(
        inv, g_variant_new("(o)", std::string(name) == "default" ? kCollectionPath : "/"));
  } else if (method == "CreateItem") {
    GVariant* props = nullptr;
    GVariant* secret = nullptr;
    gboolean replace = FALSE;
    // The "@" formats give new references, released after the fields are copied out.
    g_variant_get(params, "(@a{sv}@(oayays)b)", &props, &secret, &replace);
    Item made;
    // Attributes and label are optional in the properties; a missing one leaves the default in
    // `made`.
    GVariant* attrs = g_variant_lookup_value(props, "org.freedesktop.Secret.Item.Attributes", G_VARIANT_TYPE("a{ss}"));
    if (attrs != nullptr) {
      GVariantIter it;
      g_variant_iter_init(&it, attrs);
      const gchar* key = nullptr;
      const gchar* value = nullptr;
      while (g_variant_iter_loop(&it, "{&s&s}", &key, &value)) made.attributes[key] = value;
      g_variant_unref(attrs);
    }
    GVariant* label = g_variant_lookup_value(props, "org.freedesktop.Secret.Item.Label", G_VARIANT_TYPE_STRING);
    if (label != nullptr) {
      made.label = g_variant_get_string(label, nullptr);
      g_variant_unref(label);
    }
    // In (oayays), child 2 is the secret value and child 3 the content type.
    GVariant* value = g_variant_get_child_value(secret, 2);
    made.secret = bytes_of(value);
    g_variant_unref(value);
    const gchar* content_type = nullptr;
    // "&s" borrows from `secret`, so the string is copied before `secret` is released below.
    g_variant_get_child(secret, 3, "&s", &content_type);
    made.content_type = content_type;
    g_variant_unref(secret);
    g_variant_unref(props);
    // Keeping one item, any CreateItem with a different attribute set is refused while an item
    // exists.
    if (item_ && item_->attributes != made.attributes) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.Secret.Error.NoSuchObject",
                                                 "this store keeps a single item");
      return;
    }
    // Same attributes without `replace` fail; with it the item is overwritten whole, and because
    // `made.locked` is false a replace also unlocks it.
    if (item_ && !replace) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.Failed", "exists");
      return;
    }
    item_ = std::move(made);
    // The path the call came in on: the collection's own path or the alias path.
    last_create_collection_ = path;
    // A prompt of "/" tells the client no prompt is needed.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(oo)", kItemPath, "/"));
  } else if (method == "Delete") {
    if (!item_) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.Secret.Error.NoSuchObject", "no item");
      return;
    }
    item_.reset();
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", "/"));
  } else if (method == "Close") {
    // A null value sends an empty reply.
    g_dbus_method_invocation_return_value(inv, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", iface.c_str());
  }
}

// Returns a new value for a known property and null for anything else, which on_get_property turns
// into an error.
GVariant* FakeSecretService::property(const std::string& iface, const std::string& name) {
  std::lock_guard lock(mu_);
  if (iface == "org.freedesktop.Secret.Service" && name == "Collections") return path_list({kCollectionPath});
  // Every interface answers Created and Modified with zero.
  if (name == "Created" || name == "Modified") return g_variant_new_uint64(0);
  if (iface == "org.freedesktop.Secret.Collection") {
    if (name == "Items") return path_list(item_ ? std::vector<const char*>{kItemPath} : std::vector<const char*>{});
    if (name == "Label") return g_variant_new_string("Login");
    // The collection is never locked; only the item's lock can vary.
    if (name == "Locked") return g_variant_new_boolean(FALSE);
  }
  if (iface == "org.freedesktop.Secret.Item") {
    if (name == "Locked") return g_variant_new_boolean(item_ && item_->locked);
    // With no item the label is the empty string.
    if (name == "Label") return g_variant_new_string(item_ ? item_->label.c_str() : "");
    if (name == "Attributes") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
      if (item_) {
        for (const auto& [k, v] : item_->attributes) g_variant_builder_add(&b, "{ss}", k.c_str(), v.c_str());
      }
      return g_variant_builder_end(&b);
    }
  }
  return nullptr;
}

}  // namespace sorvane::testing_support
