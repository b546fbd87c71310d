/*
 * Claims a session-bus name for the running program and serves a Present method under it, or, from
 * a later start, calls that method on the name's owner. claim_instance_name registers the object
 * first, then asks for the name without queueing. The returned InstanceName holds the connection
 * and the registration in a State that the method handler reaches through its user data.
 * on_present sets the callback that handler calls, so a request before it is set, or after it is
 * cleared, is answered with nothing done.
 */
#include "host/gtk/instance.hpp"

#include <gio/gio.h>

#include <utility>

#include "host/gtk/gobject.hpp"

namespace host::gtk {

namespace {

constexpr const char* kObjectPath = "/com/cobaltrelay/app/Instance";
constexpr const char* kInterface = "com.cobaltrelay.app.Instance";
constexpr const char* kIntrospection =
    "<node><interface name='com.cobaltrelay.app.Instance'>"
    "<method name='Present'><arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";
// The owner answers from its main loop, which a page's close hook never holds for long.
constexpr int kPresentTimeoutMs = 10000;
// org.freedesktop.DBus.RequestName: the flag and the answer that mean "ours".
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;

// Takes ownership of `error` and frees it. The remote-error prefix is stripped so that only the
// message remains. A null error gives "unknown error".
std::string take_message(GError* error) {
  if (!error) return "unknown error";
  g_dbus_error_strip_remote_error(error);
  std::string text = error->message;
  g_error_free(error);
  return text;
}

// Parsed once on first use and kept for the program's life. Index 0 is the only interface the XML
// declares.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* const node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return node->interfaces[0];
}

}  // namespace

// The vtable handler gets this through the registration's user data, so it must keep one address
// while registered. InstanceName holds it on the heap for that reason.
struct InstanceName::State {
  GOwned<GDBusConnection> bus;
  guint registration = 0;
  std::function<void(const std::string&)> present;
};

InstanceName::InstanceName(std::unique_ptr<State> state) : state_(std::move(state)) {}

InstanceName::~InstanceName() {
  // The name goes with the connection when the process ends; only the object is taken back.
  if (state_->registration)
    g_dbus_connection_unregister_object(state_->bus.get(), state_->registration);
}

void InstanceName::on_present(std::function<void(const std::string&)> present) {
  state_->present = std::move(present);
}

NameClaim claim_instance_name(const std::string& name) {
  GError* error = nullptr;
  GOwned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return {NameOutcome::no_bus, nullptr, take_message(error)};

  auto state = std::make_unique<InstanceName::State>();
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* s = static_cast<InstanceName::State*>(data);
        // Any other method name still gets the empty reply below.
        if (g_strcmp0(method, "Present") == 0) {
          const gchar* startup_id = nullptr;
          g_variant_get(parameters, "(&s)", &startup_id);
          if (s->present) s->present(startup_id);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {}};
  // The object is there before the name, so a request never finds the name without it.
  state->registration = g_dbus_connection_register_object(bus.get(), kObjectPath, interface_info(),
                                                          &vtable, state.get(), nullptr, &error);
  if (!state->registration) return {NameOutcome::no_bus, nullptr, take_message(error)};
  // Taken before the move so the request below can still use the connection, which `owned` keeps
  // alive.
  GDBusConnection* connection = bus.get();
  state->bus = std::move(bus);
  // Built before the name request so that on a failed or taken request, dropping `owned`
  // unregisters the object through ~InstanceName.
  auto owned = std::make_shared<InstanceName>(std::move(state));

  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) return {NameOutcome::no_bus, nullptr, take_message(error)};
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  // Without queueing, any answer other than primary owner means another process holds the name.
  if (answer != kPrimaryOwner) return {NameOutcome::taken, nullptr, {}};
  return {NameOutcome::owned, std::move(owned), {}};
}

platform::Result<void> present_instance(const std::string& name) {
  GError* error = nullptr;
  GOwned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return platform::failure("no session bus: " + take_message(error));
  const char* startup_id = g_getenv("DESKTOP_STARTUP_ID");
  // With NO_AUTO_START, a name nobody owns fails the call instead of starting a service for it.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), name.c_str(), kObjectPath, kInterface, "Present",
      g_variant_new("(s)", startup_id ? startup_id : ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kPresentTimeoutMs, nullptr, &error);
  if (!reply) return platform::failure(take_message(error));
  g_variant_unref(reply);
  return {};
}

}  // namespace host::gtk
