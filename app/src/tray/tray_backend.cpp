#include "tray/tray_backend.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <fmt/format.h>

#include "log/log.hpp"

namespace app_lib::tray {

namespace {

constexpr std::string_view kLogTarget = "app_lib::tray";

// The few entry points of the indicator API (the same in both libraries), declared here: the
// library is optional at run time, so nothing of it is linked.
using IndicatorNew = void* (*)(const char* id, const char* icon_name, int category);
using IndicatorSetStatus = void (*)(void* indicator, int status);
using IndicatorSetMenu = void (*)(void* indicator, GtkMenu* menu);
using IndicatorSetTitle = void (*)(void* indicator, const char* title);
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

struct DlCloser {
  void operator()(void* handle) const { ::dlclose(handle); }
};

}  // namespace

struct TrayBackend::Library {
  std::unique_ptr<void, DlCloser> handle;
  IndicatorNew indicator_new = nullptr;
  IndicatorSetStatus set_status = nullptr;
  IndicatorSetMenu set_menu = nullptr;
  IndicatorSetTitle set_title = nullptr;  // optional
};

struct TrayBackend::Binding {
  TrayBackend* backend;
  std::string id;
};

std::vector<std::string> default_indicator_libraries() {
  return {"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
}

TrayBackend::TrayBackend(std::unique_ptr<Library> library, ItemChosen on_item)
    : library_(std::move(library)), on_item_(std::move(on_item)) {}

std::unique_ptr<TrayBackend> TrayBackend::create(const std::string& application_id, const std::string& icon_name,
                                                 const TrayMenu& menu, ItemChosen on_item,
                                                 const std::vector<std::string>& libraries) {
  auto library = std::make_unique<Library>();
  std::string tried;
  for (const std::string& name : libraries) {
    library->handle.reset(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (library->handle) break;
    tried += tried.empty() ? name : ", " + name;
  }
  if (!library->handle) {
    corvane::log::warn(kLogTarget, "No indicator library found; running without a tray icon", {{"tried", tried}});
    return nullptr;
  }
  void* handle = library->handle.get();
  library->indicator_new = reinterpret_cast<IndicatorNew>(::dlsym(handle, "app_indicator_new"));
  library->set_status = reinterpret_cast<IndicatorSetStatus>(::dlsym(handle, "app_indicator_set_status"));
  library->set_menu = reinterpret_cast<IndicatorSetMenu>(::dlsym(handle, "app_indicator_set_menu"));
  library->set_title = reinterpret_cast<IndicatorSetTitle>(::dlsym(handle, "app_indicator_set_title"));
  if (!library->indicator_new || !library->set_status || !library->set_menu) {
    corvane::log::warn(kLogTarget, "The indicator library lacks the tray functions; running without a tray icon");
    return nullptr;
  }
  auto backend = std::make_unique<TrayBackend>(std::move(library), std::move(on_item));
  backend->indicator_ = backend->library_->indicator_new(application_id.c_str(), icon_name.c_str(), kCategoryApplicationStatus);
  if (backend->indicator_ == nullptr) {
    corvane::log::warn(kLogTarget, "The indicator could not be created; running without a tray icon");
    return nullptr;
  }
  backend->library_->set_status(backend->indicator_, kStatusActive);
  backend->set_menu(menu);
  return backend;
}

void TrayBackend::set_menu(const TrayMenu& menu) {
  GtkWidget* gtk_menu = ::gtk_menu_new();
  std::vector<std::unique_ptr<Binding>> bindings;
  for (const TrayItem& item : menu.items) {
    GtkWidget* widget = item.kind == TrayItemKind::separator ? ::gtk_separator_menu_item_new()
                                                             : ::gtk_menu_item_new_with_label(item.text.c_str());
    if (item.kind != TrayItemKind::separator) {
      ::gtk_widget_set_sensitive(widget, item.enabled ? TRUE : FALSE);
      auto binding = std::make_unique<Binding>(Binding{this, item.id});
      auto activate = +[](GtkMenuItem*, gpointer data) {
        auto* chosen = static_cast<Binding*>(data);
        if (chosen->backend->on_item_) chosen->backend->on_item_(chosen->id);
      };
      ::g_signal_connect_data(widget, "activate", G_CALLBACK(activate), binding.get(), nullptr, GConnectFlags{});
      bindings.push_back(std::move(binding));
    }
    ::gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
  }
  ::gtk_widget_show_all(gtk_menu);
  // Our own reference: the indicator drops its reference to the old menu when it takes the new one,
  // and the old menu's items must stay alive until their bindings go.
  g_object_ref_sink(gtk_menu);
  library_->set_menu(indicator_, GTK_MENU(gtk_menu));
  if (library_->set_title) library_->set_title(indicator_, menu.tooltip.c_str());
  release_menu();
  menu_ = gtk_menu;
  bindings_ = std::move(bindings);
}

void TrayBackend::release_menu() {
  if (menu_ == nullptr) return;
  ::gtk_widget_destroy(static_cast<GtkWidget*>(menu_));
  ::g_object_unref(menu_);
  menu_ = nullptr;
}

TrayBackend::~TrayBackend() {
  if (indicator_ != nullptr) ::g_object_unref(indicator_);
  release_menu();
}

}  // namespace app_lib::tray
