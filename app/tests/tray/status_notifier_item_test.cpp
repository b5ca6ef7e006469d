// The tray's StatusNotifierItem on a private dbus-daemon, with a watcher and host of the test's own
// on a connection of its own. Everything runs on this thread's main context, which the item's
// D-Bus calls need: the host's calls are asynchronous and the test turns the context until their
// answers (or the item's callbacks) are in.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <sys/prctl.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "support/temp_dir.hpp"
#include "tray/tray_backend.hpp"
#include "tray/tray_menu.hpp"

namespace {

namespace fs = std::filesystem;
using app_lib::tray::ButtonState;
using app_lib::tray::MenuForm;
using app_lib::tray::MouseButton;
using app_lib::tray::TrayBackend;
using app_lib::tray::TrayIconEvent;
using app_lib::tray::TrayIconEventType;

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// Describes just the one method an item calls to register, which is all this watcher has to
// answer.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  </interface>
</node>)";

// Turns this thread's main context until `done` holds or 10 s pass.
bool turn_until(const std::function<bool()>& done) {
  // A steady clock, so that a change of the system time neither cuts the wait short nor stretches
  // it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    // FALSE makes the iteration return at once when nothing is pending. A blocking one could sleep
    // past the deadline on a quiet bus. The 1 ms pause below keeps the loop from using a whole
    // core.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// A dbus-daemon of the test process's own, started before anything asks for the session bus: the
// process's shared session connection (the item's and libdbusmenu-glib's) is made once.
class PrivateSessionBus {
 public:
  // A function-local static starts the daemon at the first use and keeps that one for the rest of
  // the process, so every caller sees the same address.
  static const PrivateSessionBus& instance() {
    static const PrivateSessionBus bus;
    return bus;
  }
  const std::string& address() const { return address_; }

 private:
  // On failure address_ stays empty, which the fixture takes as the sign to skip its tests.
  PrivateSessionBus() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSubprocessLauncher) launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    // The daemon goes with the test process, however that ends.
    g_subprocess_launcher_set_child_setup(
        launcher, [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, nullptr);
    // --nofork keeps the daemon as the direct child, so the handle kept here is the one that can
    // end it. --print-address=1 writes the address to standard output, which the launcher has
    // connected to a pipe.
    daemon_ = g_subprocess_launcher_spawn(launcher, &error, "dbus-daemon", "--session", "--nofork",
                                          "--print-address=1", nullptr);
    if (daemon_ == nullptr) return;
    g_autoptr(GDataInputStream) out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
    // Blocks until the daemon has printed its address, so nobody can try to connect before there
    // is one.
    g_autofree char* line = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
    if (line != nullptr) address_ = line;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateSessionBus() {
    if (daemon_ == nullptr) return;
    g_subprocess_force_exit(daemon_);
    g_object_unref(daemon_);
  }

  GSubprocess* daemon_ = nullptr;
  std::string address_;
};

// The watcher and host: owns the watcher's name on its own connection when asked, records the
// items that register, and calls the item as a tray host does.
class FakeHost {
 public:
  FakeHost() {
    g_autoptr(GError) error = nullptr;
    // Opens a connection separate from the process's shared one, so host and item talk over the
    // bus like two programs. The message-bus flag makes GLib register with the daemon and obtain a
    // unique name, which owning a name and routing replies depend on.
    connection_ = g_dbus_connection_new_for_address_sync(
        PrivateSessionBus::instance().address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // Sender and signal name are left open, so any signal of the item interface on this path is
    // recorded by name. The callback runs only while the main context is being turned.
    g_dbus_connection_signal_subscribe(
        connection_, nullptr, "org.kde.StatusNotifierItem", nullptr, "/StatusNotifierItem", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer data) {
          static_cast<FakeHost*>(data)->signals_.emplace_back(signal);
        },
        this, nullptr);
  }
  ~FakeHost() {
    // Zero means that start_watching() was never called or the step failed. Name and object are
    // released while the connection is still open, since both belong to it.
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (object_ != 0) g_dbus_connection_unregister_object(connection_, object_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // GLib keeps the address of this object as callback data and the destructor releases raw
  // handles, so a copy would break both.
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  bool connected() const { return connection_ != nullptr; }

  // Becomes the StatusNotifierWatcher; true once the name is owned.
  bool start_watching() {
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          const gchar* service = nullptr;
          // "&s" borrows the text from the parameters, which is why it is copied into registered_
          // before the handler returns.
          g_variant_get(parameters, "(&s)", &service);
          static_cast<FakeHost*>(data)->registered_.emplace_back(service);
          // Sends an empty reply. Without one, the item's registration call would stay pending
          // until it timed out.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    // The object is exported before the name is requested, so an item that reacts to the name at
    // once already finds the method there.
    object_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    // Ownership is granted asynchronously: the callback sets owned_ from the main context, which
    // is therefore turned below until it has run.
    owner_ = g_bus_own_name_on_connection(
        connection_, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { static_cast<FakeHost*>(data)->owned_ = true; }, nullptr,
        this, nullptr);
    return turn_until([this] { return owned_; });
  }

  const std::vector<std::string>& registered() const { return registered_; }
  const std::vector<std::string>& signals() const { return signals_; }

  // The reply, or nothing when the call failed or took too long.
  std::optional<GVariant*> call(const std::string& name, const char* path, const char* interface, const char* method,
                                GVariant* parameters) {
    // Lives on this stack frame while GLib holds its address. The call's own timeout of 5000 ms is
    // shorter than the 10 s of turn_until, which leaves time for the callback to fire before the
    // frame goes away.
    struct Pending {
      bool done = false;
      GVariant* reply = nullptr;
    } pending;
    g_dbus_connection_call(
        connection_, name.c_str(), path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* waiting = static_cast<Pending*>(data);
          // Returns null on an error, whose details are dropped here. `done` is set either way, so
          // a failed call ends the wait early.
          waiting->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          waiting->done = true;
        },
        &pending);
    if (!turn_until([&pending] { return pending.done; }) || pending.reply == nullptr) return std::nullopt;
    // The caller owns this reference and has to unref it.
    return pending.reply;
  }

  // Returns the value taken out of its variant box. The caller owns it and must unref it.
  std::optional<GVariant*> property(const std::string& item, const char* name) {
    auto reply = call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    // "(v)" hands out a reference of its own, so the reply can be released straight away without
    // losing the value.
    g_variant_get(*reply, "(v)", &value);
    g_variant_unref(*reply);
    return value;
  }

  std::string text_property(const std::string& item, const char* name) {
    auto value = property(item, name);
    // A failed read becomes a text that no expected value equals, so the comparison fails with a
    // readable message.
    if (!value) return "<none>";
    std::string text = g_variant_get_string(*value, nullptr);
    g_variant_unref(*value);
    return text;
  }

  struct Entry {
    // The number the menu protocol knows the entry by; click() sends it back to name the entry.
    int id;
    std::string text;  // "label" or "label (disabled)", "--" for a separator
  };
  std::vector<Entry> menu(const std::string& item) {
    std::vector<Entry> entries;
    // The item publishes the object path of its menu as a property, so the path is asked for and
    // not assumed.
    const std::string path = text_property(item, "Menu");
    const gchar* no_names[] = {nullptr};
    // Parent 0 is the root, depth -1 asks for the whole tree, and the empty name list asks for all
    // properties.
    auto reply =
        call(item, path.c_str(), "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, no_names));
    if (!reply) return entries;
    // The reply is a pair of revision and layout, hence index 1. The layout holds id, properties
    // and children, hence index 2 for the next step.
    g_autoptr(GVariant) layout = g_variant_get_child_value(*reply, 1);
    g_autoptr(GVariant) children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      // Each child is wrapped in a variant of its own, which has to be opened before its fields
      // can be read.
      g_autoptr(GVariant) boxed = g_variant_get_child_value(children, i);
      g_autoptr(GVariant) child = g_variant_get_variant(boxed);
      gint32 id = 0;
      g_autoptr(GVariant) properties = nullptr;
      // "@a{sv}" yields a new reference, released by the autoptr at the end of the pass. The null
      // pointer skips the entry's own children, so only the top level is listed.
      g_variant_get(child, "(i@a{sv}av)", &id, &properties, nullptr);
      const gchar* type = nullptr;
      // A property may be missing when it has its default value, and a failed lookup leaves the
      // variable untouched. So an entry without "enabled" counts as enabled, and one without a
      // label gets an empty text.
      const gchar* label = "";
      gboolean enabled = TRUE;
      g_variant_lookup(properties, "label", "&s", &label);
      g_variant_lookup(properties, "enabled", "b", &enabled);
      if (g_variant_lookup(properties, "type", "&s", &type) && std::string(type) == "separator") {
        entries.push_back({id, "--"});
      } else {
        entries.push_back({id, std::string(label) + (enabled ? "" : " (disabled)")});
      }
    }
    g_variant_unref(*reply);
    return entries;
  }

  // Fetches the menu again for each click, so the id belongs to the menu shown now, even after
  // set_menu(). The text has to match in full, including a " (disabled)" ending, and the first
  // match is used.
  bool click(const std::string& item, const std::string& text) {
    for (const Entry& entry : menu(item)) {
      if (entry.text != text) continue;
      const std::string path = text_property(item, "Menu");
      // The arguments are entry id, event name, unused data and a timestamp of zero. A true result
      // says that the event was answered, not that the handler has run; callers wait for that
      // themselves.
      auto reply = call(item, path.c_str(), "com.canonical.dbusmenu", "Event",
                        g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u));
      if (reply) g_variant_unref(*reply);
      return reply.has_value();
    }
    return false;
  }

 private:
  GDBusConnection* connection_ = nullptr;
  guint owner_ = 0;
  guint object_ = 0;
  bool owned_ = false;
  std::vector<std::string> registered_;
  std::vector<std::string> signals_;
};

// Drops the ids, so that an expected menu can be written as a plain list of texts.
std::vector<std::string> texts(const std::vector<FakeHost::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.text);
  return out;
}

// Runs first in its own process (each suite is one ctest): no bus was asked for yet.
TEST(TrayWithoutSessionBusTest, ItWarnsAndTheAppRunsOnWithoutATray) {
  corvane::testing::TempDir temp{"app-tray-no-bus"};
  // Nothing listens at this path inside a fresh folder, so connecting to the bus must fail.
  const std::string missing = "unix:path=" + (temp.path() / "no-bus").string();
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because the pointer from getenv may no longer be valid once setenv has changed the
  // variable. An unset variable stays distinct from an empty one, so it can be unset again at the
  // end.
  const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", missing.c_str(), 1);
  // Has to exist before create(), during which the warning is logged.
  corvane::log::CaptureSink logs;
  auto backend = TrayBackend::create({"com.qzt.corvane", "Corvane", {}, {}, {}},
                                     app_lib::tray::build_tray_menu(MenuForm::embedded));
  EXPECT_EQ(backend, nullptr);
  EXPECT_TRUE(logs.contains(corvane::log::Level::Warn, "No session bus; running without a tray icon"));
  if (kept) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kept->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

class TrayStatusNotifierItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // host_ was built before SetUp and has already tried to start the bus, so the address is known
    // by now. A machine without dbus-daemon skips these tests and does not fail them.
    if (PrivateSessionBus::instance().address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    ASSERT_TRUE(host_.connected());
  }

  std::unique_ptr<TrayBackend> make(MenuForm form = MenuForm::embedded) {
    TrayBackend::Settings settings;
    settings.application_id = "com.qzt.corvane";
    settings.title = "Corvane";
    // One picture of a single pixel with four bytes, alpha first. The pixmap test expects the same
    // bytes back over the bus.
    settings.icon = {"corvane", temp_.path() / "share" / "icons", {{1, 1, {0xff, 0x10, 0x20, 0x30}}}};
    // Both callbacks append to vectors of the fixture. The tests hold the backend in a local
    // variable, so it is gone before those vectors are.
    settings.on_item = [this](const std::string& id) { chosen_.push_back(id); };
    settings.on_icon_event = [this](const TrayIconEvent& event) { icon_events_.push_back(event); };
    return TrayBackend::create(std::move(settings), app_lib::tray::build_tray_menu(form));
  }

  // The watcher up and the item registered with it.
  std::unique_ptr<TrayBackend> registered_item(MenuForm form = MenuForm::embedded) {
    // The watcher comes first, so the item finds it without passing through the state in which it
    // warns.
    EXPECT_TRUE(host_.start_watching());
    auto backend = make(form);
    // A null backend goes back to the test, whose own assertion then stops it; waiting on it here
    // would dereference null.
    if (backend == nullptr) return backend;
    EXPECT_TRUE(turn_until([&] { return backend->registered(); }));
    return backend;
  }

  corvane::testing::TempDir temp_{"app-tray-sni"};
  corvane::log::CaptureSink logs_;
  FakeHost host_;
  std::vector<std::string> chosen_;
  std::vector<TrayIconEvent> icon_events_;
};

TEST_F(TrayStatusNotifierItemTest, WithoutAWatcherItWarnsOnceAndRegistersWhenOneAppears) {
  auto backend = make();
  ASSERT_NE(backend, nullptr);
  const std::string warning = "No StatusNotifierWatcher on the session bus; running without a tray icon until one appears";
  // The warning has to be in before the watcher starts. Otherwise the item might find the watcher
  // at once, and the late registration would go untested.
  ASSERT_TRUE(turn_until([&] { return logs_.contains(corvane::log::Level::Warn, warning); }));
  EXPECT_FALSE(backend->registered());
  ASSERT_TRUE(host_.start_watching());
  ASSERT_TRUE(turn_until([&] { return backend->registered(); }));
  // Compares the whole list, so a second registration of the same item would fail here too.
  EXPECT_EQ(host_.registered(), std::vector<std::string>{backend->bus_name()});
  EXPECT_EQ(logs_.count(corvane::log::Level::Warn, warning), 1u);
  // rfind with start position 0 can match only at the beginning, which makes this a prefix check.
  EXPECT_EQ(backend->bus_name().rfind("org.kde.StatusNotifierItem-", 0), 0u);
}

TEST_F(TrayStatusNotifierItemTest, TheItemShowsItsIconTooltipAndTheMenuOfItsMode) {
  auto backend = registered_item();
  ASSERT_NE(backend, nullptr);
  const std::string item = backend->bus_name();
  EXPECT_EQ(host_.text_property(item, "IconName"), "corvane");
  EXPECT_EQ(host_.text_property(item, "IconThemePath"), (temp_.path() / "share" / "icons").string());
  EXPECT_EQ(host_.text_property(item, "Id"), "com.qzt.corvane");
  EXPECT_EQ(host_.text_property(item, "Title"), "Corvane");
  EXPECT_EQ(host_.text_property(item, "Status"), "Active");
  EXPECT_EQ(host_.text_property(item, "Category"), "ApplicationStatus");
  // False tells a host that a left click should call Activate and not simply open the menu.
  auto is_menu = host_.property(item, "ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(*is_menu));
  g_variant_unref(*is_menu);
  auto tooltip = host_.property(item, "ToolTip");
  ASSERT_TRUE(tooltip);
  const gchar* title = nullptr;
  // Index 2 is the title, after the icon name and the pixmaps. "&s" borrows from the tooltip, so
  // the comparison comes before the unref.
  g_variant_get_child(*tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Corvane - embedded mode");
  g_variant_unref(*tooltip);
  auto pixmaps = host_.property(item, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  g_autofree gchar* printed = g_variant_print(*pixmaps, FALSE);
  EXPECT_STREQ(printed, "[(1, 1, [0xff, 0x10, 0x20, 0x30])]");
  g_variant_unref(*pixmaps);
  EXPECT_EQ(texts(host_.menu(item)),
            (std::vector<std::string>{"Mode: Embedded ⚡ (disabled)", "--", "Install as Service", "--", "Show Window",
                                      "Check for Updates", "--", "Quit"}));
}

TEST_F(TrayStatusNotifierItemTest, ActivateIsALeftClickAndAMenuClickReachesItsHandler) {
  auto backend = registered_item();
  ASSERT_NE(backend, nullptr);
  const std::string item = backend->bus_name();
  // The coordinates 5 and 7 are arbitrary; the checks below look only at the button and at whether
  // the window would be shown.
  ASSERT_TRUE(host_.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 5, 7)));
  ASSERT_TRUE(host_.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "SecondaryActivate",
                         g_variant_new("(ii)", 5, 7)));
  // No further turning of the context is needed: both events are expected to be recorded by the
  // time the calls are answered.
  ASSERT_EQ(icon_events_.size(), 2u);
  EXPECT_TRUE(app_lib::tray::shows_main_window(icon_events_[0]));
  EXPECT_EQ(icon_events_[1].button, MouseButton::middle);
  EXPECT_FALSE(app_lib::tray::shows_main_window(icon_events_[1]));

  ASSERT_TRUE(host_.click(item, "Show Window"));
  ASSERT_TRUE(host_.click(item, "Check for Updates"));
  ASSERT_TRUE(host_.click(item, "Quit"));
  // Each item runs once its click is answered.
  ASSERT_TRUE(turn_until([&] { return chosen_.size() == 3; }));
  // The handler gets the stable ids and not the visible labels, in the order of the clicks.
  EXPECT_EQ(chosen_, (std::vector<std::string>{"show_window", "check_updates", "quit"}));
}

TEST_F(TrayStatusNotifierItemTest, ANewMenuReplacesItemsAndTooltipAndTellsTheHost) {
  auto backend = registered_item();
  ASSERT_NE(backend, nullptr);
  const std::string item = backend->bus_name();
  // Replaces the menu on the registered item, and the checks below go on using the bus name taken
  // earlier.
  backend->set_menu(app_lib::tray::build_tray_menu(MenuForm::external));
  // Waits for the change signal first, since a host reads the tooltip again on that signal.
  ASSERT_TRUE(turn_until([&] {
    for (const std::string& signal : host_.signals()) {
      if (signal == "NewToolTip") return true;
    }
    return false;
  }));
  auto tooltip = host_.property(item, "ToolTip");
  ASSERT_TRUE(tooltip);
  const gchar* title = nullptr;
  g_variant_get_child(*tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Corvane - external mode");
  g_variant_unref(*tooltip);
  EXPECT_EQ(texts(host_.menu(item)),
            (std::vector<std::string>{"Mode: External 🔗 (disabled)", "--", "Start Service", "Stop Service",
                                      "Uninstall Service", "--", "Show Window", "Check for Updates", "--", "Quit"}));
  // "Stop Service" exists only in the external menu, so this click also shows that the new entries
  // are wired to the handler.
  ASSERT_TRUE(host_.click(item, "Stop Service"));
  ASSERT_TRUE(turn_until([&] { return !chosen_.empty(); }));
  EXPECT_EQ(chosen_, std::vector<std::string>{"stop_service"});
}

TEST(TrayIconPixmapTest, PngPixelsBecomeArgbInNetworkOrder) {
  corvane::testing::TempDir temp{"app-tray-pixmap"};
  // Alpha on, 8 bits per channel, two pixels wide and one high.
  g_autoptr(GdkPixbuf) picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1);
  guchar* pixels = gdk_pixbuf_get_pixels(picture);
  const guchar rgba[] = {0x11, 0x22, 0x33, 0x80, 0xaa, 0xbb, 0xcc, 0xff};
  // Two pixels of four bytes fill the only row exactly, so padding between rows plays no part in
  // this copy.
  std::copy(std::begin(rgba), std::end(rgba), pixels);
  const fs::path file = temp.path() / "two.png";
  ASSERT_TRUE(gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr));
  // The second path does not exist. It is expected to be left out, so one pixmap comes back and
  // not an error or an empty entry.
  const auto pixmaps = app_lib::tray::load_icon_pixmaps({file, temp.path() / "missing.png"});
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].width, 2);
  EXPECT_EQ(pixmaps[0].height, 1);
  // Alpha moves from last to first in each pixel: 11 22 33 80 becomes 80 11 22 33. Both pixels
  // have four different bytes, so any other order would show.
  EXPECT_EQ(pixmaps[0].argb, (std::vector<std::uint8_t>{0x80, 0x11, 0x22, 0x33, 0xff, 0xaa, 0xbb, 0xcc}));
}

}  // namespace
