#pragma once
// The window's web view: the app's scheme serving the embedded UI, the bridge, events to the
// page, the navigation policy and page downloads. Main thread only.

#include <webkit2/webkit2.h>

#include <functional>
#include <span>
#include <string>

#include "service_mode/service_mode.hpp"
#include "shell/embedded_asset.hpp"

namespace app_lib {

struct WebViewHooks {
  std::span<const EmbeddedAsset> assets;
  // A bridge call: the request's JSON text, and where its reply (JSON text) goes, on the main
  // thread, whenever it is ready.
  std::function<void(std::string request_json, std::function<void(std::string)> reply)> invoke;
};

class WebView {
 public:
  explicit WebView(WebViewHooks hooks);
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  // Injects the bridge for `mode` and (re)loads the UI.
  void load_ui(service_mode::ServiceMode mode, std::string_view default_manifest_url);
  // Hands an event to the page's listeners; dropped when no page of the app is shown.
  void deliver_event(const std::string& name, const std::string& payload_json);
  const auto& invoke_hook() const { return hooks_.invoke; }

 private:
  WebViewHooks hooks_;
  WebKitUserContentManager* content_ = nullptr;  // owned by the view
  WebKitWebView* view_ = nullptr;                  // owned by the window it goes into
};

}  // namespace app_lib
