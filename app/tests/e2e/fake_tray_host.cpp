// A StatusNotifierWatcher and tray host of the tests' own, on the session bus that
// DBUS_SESSION_BUS_ADDRESS names (a private dbus-daemon of the scenario).
//
//   corvane-fake-tray-host watch         owns org.kde.StatusNotifierWatcher and runs until killed;
//                                        prints "watching", then "registered NAME PATH" for each
//                                        item and "unregistered NAME" when its owner goes
//   corvane-fake-tray-host show [SIZE]   what a host shows of the registered item: its properties,
//                                        the icon file its name resolves to in its theme path at
//                                        SIZE pixels (24 by default), and its menu
//   corvane-fake-tray-host activate      a left click on the item (Activate)
//   corvane-fake-tray-host click LABEL   a click on the menu item with that label
//
// The one-shot commands exit 1 with a message when there is no item or the item refuses.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Serves as both the bus name and the interface name of the watcher.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// Bounds each call, so an item that hangs makes a command fail after ten seconds instead of
// blocking the scenario.
constexpr int kCallTimeoutMs = 10000;

// GDBus checks incoming calls against this description, so the handlers below see only the methods
// and properties declared here, with arguments of the declared types.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Callers rely on this not returning: they use a result right after the check without another
// branch.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "corvane-fake-tray-host: %s\n", message.c_str());
  std::exit(1);
}

// Output to a pipe is buffered in blocks, and `watch` runs until it is killed, so without the
// flush a reader would wait for lines that never arrive.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) die(std::string("no session bus: ") + error->message);
  return bus;
}

// ---- watch ----

struct Item {
  // The name as it was registered: a unique one such as ":1.42" when the item gave only a path,
  // otherwise the name the item sent.
  std::string name;
  std::string path;
  // The id that g_bus_unwatch_name needs to end the watch on this item's owner.
  guint watch = 0;
};

// The state of the `watch` command, reached by the D-Bus callbacks through their data pointer.
// They all run from the one main loop, so the list needs no lock.
struct Watcher {
  GDBusConnection* bus = nullptr;
  std::vector<Item> items;

  // Name and path are joined without a separator, as in ":1.42/StatusNotifierItem";
  // registered_item takes them apart at the first slash, which a bus name cannot contain. The
  // result is a floating reference that GDBus takes over.
  GVariant* registered_items() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const Item& item : items) g_variant_builder_add(&builder, "s", (item.name + item.path).c_str());
    return g_variant_builder_end(&builder);
  }
};

// Runs when the owner of a watched name leaves the bus, and also when the name had no owner as the
// watch began. One call removes one item; an item with the same name and another path has a watch
// of its own.
void item_vanished(GDBusConnection* bus, const gchar* name, gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  for (auto it = watcher->items.begin(); it != watcher->items.end(); ++it) {
    if (it->name != name) continue;
    // Built before the erase, which destroys the item it is read from.
    const std::string entry = it->name + it->path;
    g_bus_unwatch_name(it->watch);
    watcher->items.erase(it);
    g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemUnregistered",
                                  g_variant_new("(s)", entry.c_str()), nullptr);
    say(std::string("unregistered ") + name);
    // The erase invalidated the iterator, so the loop must not go on.
    return;
  }
}

// Handles both registration calls. A new item is watched, added to the list, announced by a signal
// and printed, in that order.
void watcher_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  const std::string name = method;
  // Hosts are acknowledged but not recorded; the property that tells whether a host exists is true
  // in any case.
  if (name == "RegisterStatusNotifierHost") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  // `service` borrows its text from the parameters. It is copied into `item` before the reply,
  // because replying gives up the handler's reference to the invocation that keeps them alive.
  const gchar* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  // A path alone names an object of the caller; a bus name the item's default object.
  Item item;
  // For the caller ":1.42", "/org/app/Tray" registers that object on ":1.42", while "org.app.Tray"
  // registers "/StatusNotifierItem" on the name given.
  if (service[0] == '/') {
    item.name = sender;
    item.path = service;
  } else {
    item.name = service;
    item.path = "/StatusNotifierItem";
  }
  // Sent before the duplicate check, so an item that registers twice gets a normal answer both
  // times but no second watch, signal or line.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  for (const Item& known : watcher->items) {
    if (known.name == item.name && known.path == item.path) return;
  }
  // The vanished callback is delivered through the main loop, after this handler has returned, so
  // it finds the item that is added next.
  item.watch = g_bus_watch_name_on_connection(bus, item.name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                              item_vanished, watcher, nullptr);
  watcher->items.push_back(item);
  const std::string entry = item.name + item.path;
  g_dbus_connection_emit_signal(bus, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                g_variant_new("(s)", entry.c_str()), nullptr);
  say("registered " + item.name + " " + item.path);
}

// The last return is for ProtocolVersion, the only other property that the description declares.
GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                           gpointer data) {
  const std::string name = property;
  if (name == "RegisteredStatusNotifierItems") return static_cast<Watcher*>(data)->registered_items();
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  return g_variant_new_int32(0);
}

int watch() {
  // Static, because the registered object and the name watches hold its address for as long as the
  // process runs.
  static Watcher watcher;
  watcher.bus = session_bus();
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
  if (node == nullptr) die(error->message);
  static const GDBusInterfaceVTable vtable = {watcher_method, watcher_property, nullptr, {}};
  // The object is in place before the name is requested, so a client that sees the name appear can
  // call it at once.
  if (g_dbus_connection_register_object(watcher.bus, kWatcherPath, node->interfaces[0], &vtable, &watcher, nullptr,
                                        &error) == 0) {
    die(error->message);
  }
  // The plus turns the lambda into the plain function pointer GDBus takes. The line it prints
  // tells a waiting script that items can register from now on.
  auto acquired = +[](GDBusConnection*, const gchar*, gpointer) { say("watching"); };
  // Also called when the name cannot be had in the first place, so a second watcher on the same
  // bus exits with 1 instead of waiting in the queue.
  auto lost = +[](GDBusConnection*, const gchar*, gpointer) { die("the watcher's name is taken"); };
  g_bus_own_name_on_connection(watcher.bus, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE, acquired, lost, nullptr, nullptr);
  // Nothing quits this loop; the process ends by a signal, by die, or when the bus connection
  // closes.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

// ---- the host's side ----

GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, const char* reply_type) {
  // The reply must have the type `reply_type` names, or the call counts as failed. Each failure
  // ends the process, so callers can unpack the reply without checking it. Floating parameters are
  // consumed by the call.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, parameters,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) die(std::string(interface) + "." + method + " failed: " + error->message);
  return reply;
}

// The first registered item: its bus name and object path.
std::pair<std::string, std::string> registered_item(GDBusConnection* bus) {
  GVariant* reply = call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "RegisteredStatusNotifierItems"), "(v)");
  // Properties.Get wraps its value in a variant, which is opened here to reach the string array.
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  if (g_variant_n_children(boxed) == 0) die("no item is registered");
  const gchar* entry = nullptr;
  g_variant_get_child(boxed, 0, "&s", &entry);
  const std::string text = entry;
  // ":1.42/Tray" gives ":1.42" and "/Tray"; an entry with no slash is a bare name and gets the
  // default object path.
  const std::size_t slash = text.find('/');
  return {text.substr(0, slash), slash == std::string::npos ? "/StatusNotifierItem" : text.substr(slash)};
}

// Tries both types because a property such as Menu is an object path rather than a string. A
// missing key, or one of another type, gives an empty string.
std::string string_of(GVariant* properties, const char* key) {
  const gchar* value = nullptr;
  if (!g_variant_lookup(properties, key, "&s", &value) && !g_variant_lookup(properties, key, "&o", &value)) return "";
  return value;
}

// The icon a host of SIZE pixels takes: the theme path's hicolor icon of that size, else the
// nearest larger one, else any PNG of the name, else the scalable one.
std::optional<fs::path> resolve_icon(const fs::path& theme_path, const std::string& name, int size) {
  // An item without a theme path resolves to nothing: the system's icon themes are not searched.
  if (theme_path.empty() || name.empty()) return std::nullopt;
  const fs::path hicolor = theme_path / "hicolor";
  const auto at = [&](int pixels) {
    return hicolor / (std::to_string(pixels) + "x" + std::to_string(pixels)) / "apps" / (name + ".png");
  };
  // With an error_code, a folder that is missing or unreadable counts as no icon instead of
  // throwing.
  std::error_code ignored;
  // Starts at the size itself, so an exact match wins. For 24 with icons of 16 and 48 pixels the
  // answer is 48.
  for (int pixels = size; pixels <= 512; ++pixels) {
    if (fs::is_regular_file(at(pixels), ignored)) return at(pixels);
  }
  // Counts down so that the nearest smaller icon wins: for 64 with icons of 16 and 48 pixels, 48
  // again.
  for (int pixels = size - 1; pixels >= 8; --pixels) {
    if (fs::is_regular_file(at(pixels), ignored)) return at(pixels);
  }
  for (const fs::path& other : {hicolor / "scalable" / "apps" / (name + ".svg"), theme_path / (name + ".png")}) {
    if (fs::is_regular_file(other, ignored)) return other;
  }
  return std::nullopt;
}

// The defaults are what holds when the menu leaves a property out; an empty type is an ordinary
// item.
struct MenuEntry {
  int id = 0;
  std::string type;
  std::string label;
  bool enabled = true;
  bool visible = true;
};

// Reads the top level of an item's menu; `path` is the menu's own object, not the item's. Entries
// of submenus are not collected.
std::vector<MenuEntry> menu_of(GDBusConnection* bus, const std::string& name, const std::string& path) {
  // What a host asks when the menu opens.
  g_variant_unref(call(bus, name, path, kMenuInterface, "AboutToShow", g_variant_new("(i)", 0), "(b)"));
  const gchar* no_names[] = {nullptr};
  // Asks from the root (0) to any depth (-1), and the empty name list requests all properties.
  GVariant* reply = call(bus, name, path, kMenuInterface, "GetLayout", g_variant_new("(ii^as)", 0, -1, no_names),
                         "(u(ia{sv}av))");
  // The reply holds a revision and then the root node; a node is its id, its properties and its
  // children, so index 2 below is the children.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  std::vector<MenuEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child arrives boxed in a variant and has to be opened before its fields can be read.
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry entry;
    GVariant* properties = nullptr;
    // The @ takes the properties as one value for the lookups below, and the null pointer skips
    // the child's own children.
    g_variant_get(child, "(i@a{sv}av)", &entry.id, &properties, nullptr);
    entry.type = string_of(properties, "type");
    entry.label = string_of(properties, "label");
    // The lookup writes a gboolean, which is an int, so it cannot write straight into the entry's
    // bool.
    gboolean flag = TRUE;
    if (g_variant_lookup(properties, "enabled", "b", &flag)) entry.enabled = flag;
    flag = TRUE;
    if (g_variant_lookup(properties, "visible", "b", &flag)) entry.visible = flag;
    entries.push_back(entry);
  }
  return entries;
}

// Prints everything in a fixed order, one fact a line, for a test to compare. A missing text
// property still gets its line, with nothing after the colon.
int show(int size) {
  GDBusConnection* bus = session_bus();
  const auto [name, path] = registered_item(bus);
  say("item " + name + " " + path);
  GVariant* reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", kItemInterface), "(a{sv})");
  GVariant* properties = g_variant_get_child_value(reply, 0);
  for (const char* key : {"Category", "Id", "Title", "Status", "IconName", "IconThemePath", "Menu"}) {
    say(std::string(key) + ": " + string_of(properties, key));
  }
  gboolean is_menu = FALSE;
  g_variant_lookup(properties, "ItemIsMenu", "b", &is_menu);
  say(std::string("ItemIsMenu: ") + (is_menu ? "true" : "false"));
  // The tooltip's fields are icon name, pixmaps, title and text, so index 2 is the title.
  if (GVariant* tooltip = g_variant_lookup_value(properties, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const gchar* title = nullptr;
    g_variant_get_child(tooltip, 2, "&s", &title);
    say(std::string("ToolTip: ") + title);
  }
  std::string sizes;
  if (GVariant* pixmaps = g_variant_lookup_value(properties, "IconPixmap", G_VARIANT_TYPE("a(iiay)"))) {
    for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
      gint32 width = 0;
      gint32 height = 0;
      GVariant* bytes = nullptr;
      g_variant_get_child(pixmaps, i, "(ii@ay)", &width, &height, &bytes);
      // Four bytes a pixel: a 24x24 picture needs 2304 bytes. The cast comes first so that the
      // product is computed in gsize.
      const bool whole = g_variant_n_children(bytes) == static_cast<gsize>(width) * height * 4;
      sizes += " " + std::to_string(width) + "x" + std::to_string(height) + (whole ? "" : "(short)");
    }
  }
  say("IconPixmap:" + sizes);

  const auto icon = resolve_icon(string_of(properties, "IconThemePath"), string_of(properties, "IconName"), size);
  if (!icon) {
    say("icon file: none");
  } else {
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(icon->c_str(), &error);
    // A picture that fails to load is a finding to print, not an error of the command, so the exit
    // status stays 0.
    if (picture == nullptr) {
      say("icon file: " + icon->string() + " (does not load: " + error->message + ")");
    } else {
      say("icon file: " + icon->string() + " (" + std::to_string(gdk_pixbuf_get_width(picture)) + "x" +
          std::to_string(gdk_pixbuf_get_height(picture)) + ")");
    }
  }

  for (const MenuEntry& entry : menu_of(bus, name, string_of(properties, "Menu"))) {
    // Hidden entries are left out, as a host would not draw them.
    if (!entry.visible) continue;
    if (entry.type == "separator") {
      say("menu separator");
    } else {
      say("menu item \"" + entry.label + "\"" + (entry.enabled ? "" : " disabled"));
    }
  }
  return 0;
}

int activate() {
  GDBusConnection* bus = session_bus();
  const auto [name, path] = registered_item(bus);
  // The two zeros are the click's screen position. The empty reply is awaited, so "activated"
  // appears only once the item has answered without an error.
  g_variant_unref(call(bus, name, path, kItemInterface, "Activate", g_variant_new("(ii)", 0, 0), "()"));
  say("activated");
  return 0;
}

// Finds the menu through the item's Menu property, reads it as a host would, and sends the event
// to the first entry with exactly this label.
int click(const std::string& label) {
  GDBusConnection* bus = session_bus();
  const auto [name, path] = registered_item(bus);
  GVariant* reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kItemInterface, "Menu"), "(v)");
  GVariant* menu_path = nullptr;
  g_variant_get(reply, "(v)", &menu_path);
  const std::string menu = g_variant_get_string(menu_path, nullptr);
  for (const MenuEntry& entry : menu_of(bus, name, menu)) {
    // Separators are passed over even when their label matches, for instance when both are empty.
    if (entry.label != label || entry.type == "separator") continue;
    if (!entry.enabled) die("the item \"" + label + "\" is disabled");
    // The event carries the entry's id, its kind, a data variant that is only a placeholder here,
    // and a timestamp of 0.
    g_variant_unref(call(bus, name, menu, kMenuInterface, "Event",
                         g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u), "()"));
    say("clicked \"" + label + "\"");
    return 0;
  }
  die("no menu item \"" + label + "\"");
}

}  // namespace

// Each command is short-lived and keeps the bus's replies until it ends; in a sanitized build the
// leak check at exit would only count them.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

// A wrong command or argument count prints the usage and exits with 2, which a script can tell
// from the 1 of a failed command.
int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "watch" && argc == 2) return watch();
  // atoi reads a SIZE that is not a number as 0, and the search upward from there ends at the
  // smallest icon.
  if (command == "show" && argc <= 3) return show(argc == 3 ? std::atoi(argv[2]) : 24);
  if (command == "activate" && argc == 2) return activate();
  if (command == "click" && argc == 3) return click(argv[2]);
  std::fprintf(stderr, "usage: %s watch | show [SIZE] | activate | click LABEL\n", argv[0]);
  return 2;
}
