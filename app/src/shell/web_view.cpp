/*
 * Hosts the page in WebKit and connects it to the shell. load_ui injects the bridge script and
 * opens the app's address, whose files serve_asset answers from the embedded assets. Page messages
 * pass through bridge_message to the invoke hook, and the reply goes back later through the
 * callback; shell events travel the other way through deliver_event. Navigation, bridge messages
 * and events are checked against the app's own origin. Everything here works on WebKit objects and
 * belongs on the GTK main thread.
 */
#include "shell/web_view.hpp"

#include <memory>
#include <string_view>

#include "shell/asset_lookup.hpp"
#include "shell/bridge_script.hpp"
#include "shell/console.hpp"
#include "shell/web_policy.hpp"

namespace app_lib {

namespace {

// `data` is the address of the WebView's hooks_. Each path must finish the request, with an error
// or a response, or the page would wait for it without end.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto& hooks = *static_cast<const WebViewHooks*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(uri)) {
    g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the app's origin: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  auto served = lookup_asset(hooks.assets, webkit_uri_scheme_request_get_path(request));
  if (!served) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // Read before the next line moves the bytes away.
  const gsize size = served->bytes.size();
  auto bytes = std::make_unique<std::string>(std::move(served->bytes));
  // Taken only after the string has reached its final place on the heap: a short string keeps its
  // text inside the object, so an earlier pointer would be left behind by the move.
  const char* start = bytes->data();
  // release() passes the string to the GBytes, and the callback deletes it once the last reference
  // is dropped. The body can thus outlive this function without a copy.
  g_autoptr(GBytes) body = g_bytes_new_with_free_func(
      start, size, [](gpointer owned) { std::unique_ptr<std::string>{static_cast<std::string*>(owned)}; },
      bytes.release());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// FALSE leaves the decision to WebKit's default handling; TRUE means that it was settled here.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_allowed_navigation(uri ? uri : "")) return FALSE;
      print_error_line(std::string("Refused navigation to ") + (uri ? uri : ""));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Links that ask for a new window are dropped, whatever their address.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // A type the view cannot display becomes a download, which then comes through
      // download_started and choose_destination.
      if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
      webkit_policy_decision_download(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// No page opens a second window.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean choose_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // Without a configured download folder, Downloads in the home directory is used.
  const std::filesystem::path base = folder ? folder : std::filesystem::path(g_get_home_dir()) / "Downloads";
  std::error_code ignored;
  // The error is ignored because the folder may still be usable; if it is not, the download itself
  // fails.
  std::filesystem::create_directories(base, ignored);
  const auto destination = download_destination(base, suggested ? suggested : "");
  // This API generation takes the destination as a file URI.
  g_autofree char* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
  if (uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri);
  return TRUE;
}

// The signal is raised on the context, so the destination handler is attached to each download as
// it starts.
void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(choose_destination), nullptr);
}

gboolean bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebView*>(data);
  auto* view = WEBKIT_WEB_VIEW(self->widget());
  const char* page = webkit_web_view_get_uri(view);
  // The view's current address must be the app's own and the message a string; a view without an
  // address yet is refused too.
  if (page == nullptr || !is_app_uri(page) || !jsc_value_is_string(message)) {
    webkit_script_message_reply_return_error_message(reply, "not allowed");
    return TRUE;
  }
  g_autofree char* request = jsc_value_to_string(message);
  JSCContext* context = jsc_value_get_context(message);
  // Both stay alive until the reply goes back, possibly many main-loop turns later.
  auto keep_reply = std::shared_ptr<WebKitScriptMessageReply>(webkit_script_message_reply_ref(reply),
                                                              webkit_script_message_reply_unref);
  // The context getter lends its object, so a reference is added here. Shared pointers let the
  // reply closure be copied, and drop both references with its last copy.
  auto keep_context = std::shared_ptr<JSCContext>(JSC_CONTEXT(g_object_ref(context)), g_object_unref);
  // The request text is copied into the hook's string argument, so freeing it on return is fine.
  // The callback must run on the main thread; ShellApp::invoke posts it there.
  self->invoke_hook()(request, [keep_reply, keep_context](std::string reply_json) {
    g_autoptr(JSCValue) value = jsc_value_new_string(keep_context.get(), reply_json.c_str());
    webkit_script_message_reply_return_value(keep_reply.get(), value);
  });
  return TRUE;
}

}  // namespace

// WebKit keeps the addresses of hooks_ and of this object as callback data, so a WebView must stay
// at one place in memory while its callbacks can run.
WebView::WebView(WebViewHooks hooks) : hooks_(std::move(hooks)) {
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marks the custom scheme as secure, so WebKit does not treat its content as insecure, and on
  // the next line lets it take part in CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, "corvane");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "corvane");
  webkit_web_context_register_uri_scheme(context, "corvane", serve_asset, &hooks_, nullptr);

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandlerName, nullptr);
  // The signal's detail is the handler's name: kBridgeHandlerName and the "corvane" here must stay
  // equal, or messages do not reach bridge_message.
  g_signal_connect(content_, "script-message-with-reply-received::corvane", G_CALLBACK(bridge_message), this);

  // The context and content manager can only be given at construction, so both are prepared first.
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_, nullptr));
  g_object_unref(content_);  // the view holds it
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(download_started), nullptr);
}

void WebView::load_ui(service_mode::ServiceMode mode, std::string_view default_manifest_url) {
  // Called again when the mode turns out to be external; without this removal the script for the
  // old mode would be injected beside the new one.
  webkit_user_content_manager_remove_all_scripts(content_);
  const std::string source = bridge_script(mode, default_manifest_url);
  const char* const allowed[] = {"corvane://localhost/*", nullptr};
  // Injected at document start, so the bridge exists before the page's own scripts run, and only
  // in the top frame at the app's address.
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_web_view_load_uri(view_, "corvane://localhost/");
}

void WebView::deliver_event(const std::string& name, const std::string& payload_json) {
  const char* page = webkit_web_view_get_uri(view_);
  // Events are dropped, not queued, while the app's page is not the current one. The payload must
  // be valid UTF-8 because a GVariant string can hold nothing else.
  if (page == nullptr || !is_app_uri(page) || !g_utf8_validate(payload_json.c_str(), -1, nullptr)) return;
  g_auto(GVariantDict) arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "name", "s", name.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", payload_json.c_str());
  const std::string_view body = event_delivery_body();
  // The length is passed along because a string_view need not end in a null byte. The null
  // callback means that the script's result is not looked at.
  webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

}  // namespace app_lib
