/*
 * Shows a tray icon by exporting a StatusNotifierItem object and a dbusmenu menu on the session
 * bus, and passes clicks and chosen entries to the callbacks in the settings. create() puts the
 * object and the menu in place, then requests a bus name and watches for the
 * StatusNotifierWatcher; the item is registered once both are there. Host calls arrive in
 * item_method and item_property, which read the same State as the name and watcher callbacks
 * change. GLib holds that State by raw pointer, so its destructor withdraws the callbacks first.
 * Callbacks run from the main loop, and State has no lock.
 */
#include "tray/tray_backend.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include <fmt/format.h>

#include "log/log.hpp"

namespace app_lib::tray {

namespace {

constexpr std::string_view kLogTarget = "app_lib::tray";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Serves as the watcher's bus name and as the interface of the registration call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

// The contract with the host. Each property here needs a branch in State::property() that returns
// the declared type, and GDBus turns away methods that are not listed, so item_method sees just
// these four.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

std::atomic<int> items_made{0};

// Returns a floating variant for the receiver to take over. An empty list works too: the builder
// knows its element type from the start and yields an empty array.
GVariant* pixmaps_variant(const std::vector<IconPixmap>& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const IconPixmap& pixmap : pixmaps) {
    // The bytes are copied into the variant, so it does not depend on the pixmap's buffer
    // afterwards.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(), pixmap.argb.size(), 1);
    // The @ marks an argument that is already a variant; the builder takes over its floating
    // reference.
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// The element type has to be given, since an array without children has nothing to infer it from.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// A null error counts as not cancelled, so this may be asked after a successful call too.
bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

}  // namespace

// Reads the files in order and leaves out those that do not load, without a message. The result
// can therefore be shorter than the input, or empty.
std::vector<IconPixmap> load_icon_pixmaps(const std::vector<std::filesystem::path>& png_files) {
  std::vector<IconPixmap> pixmaps;
  for (const std::filesystem::path& file : png_files) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GdkPixbuf) loaded = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (loaded == nullptr) continue;
    // Gives each image four channels, which the copy loop below relies on. FALSE means that no
    // colour is turned transparent; an alpha channel already there is kept.
    g_autoptr(GdkPixbuf) rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    if (rgba == nullptr || gdk_pixbuf_get_bits_per_sample(rgba) != 8) continue;
    IconPixmap pixmap;
    pixmap.width = gdk_pixbuf_get_width(rgba);
    pixmap.height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    // The cast comes first so that the product is computed in size_t and not in int. A 22 by 22
    // icon reserves 22 * 22 * 4 = 1936 bytes.
    pixmap.argb.reserve(static_cast<std::size_t>(pixmap.width) * pixmap.height * 4);
    for (int y = 0; y < pixmap.height; ++y) {
      // Rows may be padded at the end, so a row is found by the stride and not by width * 4.
      const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < pixmap.width; ++x) {
        const guchar* rgba_pixel = row + x * 4;
        // GdkPixbuf stores R, G, B, A, while the item protocol wants A, R, G, B in each pixel. The
        // bytes 10, 20, 30, 255 become 255, 10, 20, 30.
        pixmap.argb.insert(pixmap.argb.end(), {rgba_pixel[3], rgba_pixel[0], rgba_pixel[1], rgba_pixel[2]});
      }
    }
    pixmaps.push_back(std::move(pixmap));
  }
  return pixmaps;
}

// What the backend shares with the GLib callbacks. They keep its address, so it lives on the heap
// and only the owning pointer is moved.
struct TrayBackend::State {
  Settings settings;
  std::string bus_name;
  std::string tooltip;
  GDBusConnection* connection = nullptr;
  GCancellable* cancellable = nullptr;
  DbusmenuServer* menu_server = nullptr;
  // For this and the two ids below, zero means not obtained, which lets the destructor clean up
  // after a create() that gave up halfway.
  guint object_id = 0;
  guint name_owner_id = 0;
  guint watcher_watch_id = 0;
  bool name_owned = false;
  bool watcher_present = false;
  bool registered = false;
  // The first absence of a watcher is told once; after a registration, each loss again.
  bool told_no_watcher = false;
  // Chosen items still waiting for the main loop; they go with the item.
  std::set<guint> pending_items;

  // The order matters: queued menu choices and the pending call are stopped first, then the watch,
  // the name and the object go, and the connection they all use is released last.
  ~State() {
    // Removing a source also frees its Pending through the destroy notify, which does not touch
    // this set, so the loop stays valid.
    for (guint source : pending_items) g_source_remove(source);
    if (cancellable != nullptr) {
      // The reply callback may still run after this State is gone; the cancellation is what tells
      // it to leave the pointer alone.
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    if (watcher_watch_id != 0) g_bus_unwatch_name(watcher_watch_id);
    if (name_owner_id != 0) g_bus_unown_name(name_owner_id);
    if (object_id != 0) g_dbus_connection_unregister_object(connection, object_id);
    if (menu_server != nullptr) g_object_unref(menu_server);
    if (connection != nullptr) g_object_unref(connection);
  }

  // The host's calls name an action, not a press and a release, so each one is reported as a
  // finished click with the button up.
  void icon_event(MouseButton button) const {
    if (settings.on_icon_event) settings.on_icon_event({TrayIconEventType::click, button, ButtonState::up});
  }

  // Called when the name is acquired and when a watcher appears, as either may come last. The
  // first of the two returns here and the second sends the call. A watcher that comes back later
  // is registered with anew.
  void register_with_watcher() {
    if (!name_owned || !watcher_present) return;
    auto done = +[](GObject* source, GAsyncResult* result, gpointer data) {
      g_autoptr(GError) error = nullptr;
      g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
      // Has to stand before any use of data: the call is cancelled by the destructor, so by now
      // the State may be freed.
      if (cancelled(error)) return;
      auto* self = static_cast<State*>(data);
      if (reply == nullptr) {
        corvane::log::warn(kLogTarget, "The StatusNotifierWatcher refused the tray icon; running without a tray icon",
                           {{"error", error ? error->message : "no answer"}});
        // Nothing is retried from here; the next attempt comes when the name is acquired again or
        // a watcher appears.
        return;
      }
      self->registered = true;
      self->told_no_watcher = false;
      corvane::log::info(kLogTarget, "Tray icon registered with the StatusNotifierWatcher", {{"item", self->bus_name}});
    };
    // Only the bus name is sent, so the object has to sit at the protocol's usual path for the
    // host to find it. The -1 selects the default timeout.
    g_dbus_connection_call(connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable, done,
                           this);
  }

  // GLib also reports a name as vanished when it has no owner as the watch begins, so this runs at
  // start-up on a desktop without a watcher.
  void no_watcher() {
    watcher_present = false;
    registered = false;
    if (told_no_watcher) return;
    told_no_watcher = true;
    corvane::log::warn(kLogTarget,
                       "No StatusNotifierWatcher on the session bus; running without a tray icon until one appears");
  }

  // Builds a new floating variant on each read, so a host sees the current tooltip and icon. Null
  // means an unknown name, which item_property turns into a D-Bus error.
  GVariant* property(const char* name) const {
    const std::string_view wanted = name;
    const TrayIcon& icon = settings.icon;
    if (wanted == "Category") return g_variant_new_string("ApplicationStatus");
    if (wanted == "Id") return g_variant_new_string(settings.application_id.c_str());
    if (wanted == "Title") return g_variant_new_string(settings.title.c_str());
    if (wanted == "Status") return g_variant_new_string("Active");
    if (wanted == "WindowId") return g_variant_new_int32(0);
    if (wanted == "IconThemePath") return g_variant_new_string(icon.theme_path.c_str());
    if (wanted == "IconName") return g_variant_new_string(icon.name.c_str());
    if (wanted == "IconPixmap") return pixmaps_variant(icon.pixmaps);
    // Declared in the XML but not used by this item, so they are answered with empty values
    // instead of an error.
    if (wanted == "OverlayIconName" || wanted == "AttentionIconName" || wanted == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (wanted == "OverlayIconPixmap" || wanted == "AttentionIconPixmap") return no_pixmaps();
    if (wanted == "ToolTip") {
      // The fields are icon name, icon pixmaps, title and text. The menu's tooltip goes in as the
      // title and the text stays empty.
      return g_variant_new("(s@a(iiay)ss)", icon.name.c_str(), no_pixmaps(), tooltip.c_str(), "");
    }
    // A left click is the item's own action (Activate); the menu comes with the right button.
    if (wanted == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (wanted == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  // Broadcasts, as no destination is given. It sends no arguments, so it suits the New signals
  // declared without any, but not NewStatus.
  void emit(const char* signal) const {
    g_dbus_connection_emit_signal(connection, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
  }
};

namespace {

using State = TrayBackend::State;

// Turns the host's calls into icon events. The coordinates are not used, and Scroll gets its
// answer but has no further effect.
void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
  const auto* state = static_cast<const State*>(data);
  const std::string_view name = method;
  // Answered before the action runs: the action may show a window and the host waits for nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (name == "Activate") {
    state->icon_event(MouseButton::left);
  } else if (name == "SecondaryActivate") {
    state->icon_event(MouseButton::middle);
  } else if (name == "ContextMenu") {
    state->icon_event(MouseButton::right);
  }
}

// GDBus expects either a value or null with the error set, never null alone.
GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
                        gpointer data) {
  GVariant* value = static_cast<const State*>(data)->property(property);
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return value;
}

// The third entry, the property setter, is null because the XML declares each property as
// read-only.
const GDBusInterfaceVTable kItemVTable = {item_method, item_property, nullptr, {}};

// Ties a menu entry to its action. The id is a copy, since the TrayMenu it came from need not
// outlive set_menu().
struct Binding {
  State* state;
  std::string id;
};

}  // namespace

TrayBackend::TrayBackend(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Returns null after a logged warning when the bus, the interface or the export fails. A missing
// watcher is no failure: the backend is returned and registers when one appears.
std::unique_ptr<TrayBackend> TrayBackend::create(Settings settings, const TrayMenu& menu) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (connection == nullptr) {
    corvane::log::warn(kLogTarget, "No session bus; running without a tray icon",
                       {{"error", error ? error->message : "unknown"}});
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->settings = std::move(settings);
  // From here on State owns the connection reference, so the early returns below release it
  // through the destructor.
  state->connection = connection;
  state->cancellable = g_cancellable_new();
  // The counter keeps names apart when one process makes several items. The first item of process
  // 4321 gets org.kde.StatusNotifierItem-4321-1.
  state->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++items_made);

  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (node == nullptr) {
    corvane::log::warn(kLogTarget, "The tray icon's interface does not parse; running without a tray icon",
                       {{"error", error->message}});
    return nullptr;
  }
  // The raw pointer stays good when the unique_ptr is moved into the backend below. The
  // registration keeps its own reference to the interface description, so node may go when this
  // function ends.
  state->object_id = g_dbus_connection_register_object(connection, kItemPath, node->interfaces[0], &kItemVTable,
                                                       state.get(), nullptr, &error);
  if (state->object_id == 0) {
    corvane::log::warn(kLogTarget, "The tray icon cannot be put on the session bus; running without a tray icon",
                       {{"error", error->message}});
    return nullptr;
  }
  // libdbusmenu-glib exports the menu on the same (the process's shared) session connection.
  state->menu_server = dbusmenu_server_new(kMenuPath);
  // Leaves the local state pointer empty; the code below goes through live instead.
  auto backend = std::make_unique<TrayBackend>(std::move(state));
  backend->set_menu(menu);

  State* live = backend->state_.get();
  auto acquired = +[](GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->name_owned = true;
    self->register_with_watcher();
  };
  // GLib calls this too when the name could not be obtained in the first place. Clearing
  // name_owned stops later watcher callbacks from registering a name this item does not hold.
  auto lost = +[](GDBusConnection*, const gchar* name, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->name_owned = false;
    self->registered = false;
    corvane::log::warn(kLogTarget, "The tray icon's bus name was taken; running without a tray icon", {{"name", name}});
  };
  // Requested after the object and the menu are exported, so a host that follows the name finds
  // both.
  live->name_owner_id = g_bus_own_name_on_connection(connection, live->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                     acquired, lost, live, nullptr);
  auto appeared = +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->watcher_present = true;
    self->register_with_watcher();
  };
  auto vanished = +[](GDBusConnection*, const gchar*, gpointer data) { static_cast<State*>(data)->no_watcher(); };
  live->watcher_watch_id = g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                          appeared, vanished, live, nullptr);
  return backend;
}

// Builds a complete new tree and swaps it in as the root, so entries are never changed in place.
// It needs the menu server, which create() makes before its first call.
void TrayBackend::set_menu(const TrayMenu& menu) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const TrayItem& item : menu.items) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    // A separator gets its type only: no label, no enabled flag and no handler.
    if (item.kind == TrayItemKind::separator) {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
      dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled ? TRUE : FALSE);
      // The item runs from the main loop once the host's call is answered and the answer sent:
      // Quit ends the process, and a host left without a reply reports the click as failed.
      auto activated = +[](DbusmenuMenuitem*, guint, gpointer data) {
        struct Pending {
          Binding chosen;
          // Known only after g_idle_add_full returns, so it is filled in then. That is early
          // enough because the idle callback waits for a later turn of the main loop.
          guint source = 0;
        };
        auto run = +[](gpointer data) -> gboolean {
          const auto* pending = static_cast<const Pending*>(data);
          State& state = *pending->chosen.state;
          // The source ends with this run, so its id leaves the set before the action starts; the
          // destructor must not remove an id that is no longer live.
          state.pending_items.erase(pending->source);
          g_dbus_connection_flush_sync(state.connection, nullptr, nullptr);
          if (state.settings.on_item) state.settings.on_item(pending->chosen.id);
          return G_SOURCE_REMOVE;
        };
        // Copies the binding, because a new menu set before the idle callback runs may free the
        // original along with its entry.
        auto* pending = new Pending{*static_cast<const Binding*>(data)};
        // The destroy notify frees Pending in both cases: after the run, and when the destructor
        // removes the source before it ran.
        pending->source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run, pending,
                                          [](gpointer data) { delete static_cast<Pending*>(data); });
        pending->chosen.state->pending_items.insert(pending->source);
      };
      // The binding goes with the item, whenever the menu server lets go of it.
      g_signal_connect_data(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(activated),
                            new Binding{state_.get(), item.id},
                            [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags{});
    }
    dbusmenu_menuitem_child_append(root, entry);
    // The parent took its own reference, so the one from dbusmenu_menuitem_new is dropped; the
    // same holds for the root and the server below.
    g_object_unref(entry);
  }
  dbusmenu_server_set_root(state_->menu_server, root);
  g_object_unref(root);
  // The first text is stored silently, as no host has read one yet. Going from "Idle" to "Running"
  // stores the new text and then signals, so a host that reads the property in response gets
  // "Running". An unchanged text does nothing.
  if (state_->tooltip != menu.tooltip) {
    const bool first = state_->tooltip.empty();
    state_->tooltip = menu.tooltip;
    if (!first) state_->emit("NewToolTip");
  }
}

const std::string& TrayBackend::bus_name() const { return state_->bus_name; }

// True from the watcher's acceptance until the watcher or the bus name is lost; a call still
// waiting for its reply does not count.
bool TrayBackend::registered() const { return state_->registered; }

// The state lets go of the menu server, and with it of the items and their bindings, before the
// state itself goes.
TrayBackend::~TrayBackend() = default;

}  // namespace app_lib::tray
