#include "shell/bridge_script.hpp"

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include <string>

// The machine kept for the whole run (below) is still allocated at exit, as are GLib's type tables.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk\nleak:libglib-2.0\nleak:libgobject-2.0\n";
}

namespace {

// Runs the page object in a bare JavaScriptCore context, with a stand-in for WebKit's message
// handler that records what the page posts and answers with a reply set by the test.
class ShellBridgeScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // One machine for the whole run, never destroyed: JavaScriptCore's teardown calls shared_ptr
    // code that the sanitizers' vptr check misreads across the uninstrumented library.
    static JSCVirtualMachine* const machine = jsc_virtual_machine_new();
    context_ = jsc_context_new_with_virtual_machine(machine);
    evaluate(R"js(
      var window = globalThis;
      var posted = [];
      var nextReply = '{"ok":true,"value":null}';
      window.webkit = { messageHandlers: { corvane: {
        postMessage(message) { posted.push(message); return Promise.resolve(nextReply); } } } };
      var received = [];
      var settled = [];
    )js");
  }
  void TearDown() override { g_object_unref(context_); }

  std::string evaluate(const std::string& source) {
    g_autoptr(JSCValue) value = jsc_context_evaluate(context_, source.c_str(), -1);
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception);
      jsc_context_clear_exception(context_);
    }
    g_autofree char* text = jsc_value_to_string(value);
    return text ? text : "";
  }

  // As the shell delivers an event: the payload is an argument holding JSON text.
  void deliver(const char* name, const std::string& payload_json) {
    const std::string body(app_lib::event_delivery_body());
    g_autoptr(JSCValue) function_constructor = jsc_context_get_value(context_, "Function");
    g_autoptr(JSCValue) function = jsc_value_constructor_call(function_constructor, G_TYPE_STRING, "name",
                                                              G_TYPE_STRING, "payload", G_TYPE_STRING, body.c_str(),
                                                              G_TYPE_NONE);
    g_autoptr(JSCValue) result =
        jsc_value_function_call(function, G_TYPE_STRING, name, G_TYPE_STRING, payload_json.c_str(), G_TYPE_NONE);
    ASSERT_EQ(jsc_context_get_exception(context_), nullptr);
  }

  JSCContext* context_ = nullptr;
};

TEST_F(ShellBridgeScript, CarriesTheModeAndTheDefaultManifestAsValues) {
  evaluate(app_lib::bridge_script(app_lib::service_mode::ServiceMode::External,
                                  "http://127.0.0.1:7391/m.json\"</script><script>x()"));
  EXPECT_EQ(evaluate("window.__CORVANE_SHELL__.mode"), "external");
  EXPECT_EQ(evaluate("window.__CORVANE_SHELL__.defaultManifestUrl"), "http://127.0.0.1:7391/m.json\"</script><script>x()");
  // The page cannot replace the object or its members.
  evaluate("try { window.__CORVANE_SHELL__ = {}; } catch (e) {} try { window.__CORVANE_SHELL__.mode = 'embedded'; } catch (e) {}");
  EXPECT_EQ(evaluate("window.__CORVANE_SHELL__.mode"), "external");
}

TEST_F(ShellBridgeScript, EventPayloadsArriveIntact) {
  evaluate(app_lib::bridge_script(app_lib::service_mode::ServiceMode::Embedded, ""));
  evaluate("window.__CORVANE_SHELL__.listen('service:error', (e) => received.push(e.event + '|' + e.payload))");
  deliver("service:error", R"("Failed to create embedded Corvane: \"data\"\nline 2 </script>")");
  deliver("service:ready", R"("not listened to")");
  EXPECT_EQ(evaluate("received.length"), "1");
  EXPECT_EQ(evaluate("received[0]"), "service:error|Failed to create embedded Corvane: \"data\"\nline 2 </script>");
}

TEST_F(ShellBridgeScript, InvokeResolvesWithTheValueAndRejectsWithTheErrorText) {
  evaluate(app_lib::bridge_script(app_lib::service_mode::ServiceMode::Embedded, ""));
  evaluate(R"js(
    nextReply = '{"ok":true,"value":{"installed":false,"running":false}}';
    window.__CORVANE_SHELL__.invoke('check_service_status').then((v) => settled.push('ok ' + JSON.stringify(v)));
  )js");
  evaluate(R"js(
    nextReply = '{"ok":false,"error":"Failed to stop service: \\"x\\"\\nmore"}';
    window.__CORVANE_SHELL__.invoke('stop_daemon_service_cmd').catch((e) => settled.push('err ' + e));
  )js");
  // Promise reactions run once the evaluation returns to the context's loop.
  evaluate("0");
  EXPECT_EQ(evaluate("settled.length"), "2");
  EXPECT_EQ(evaluate("settled[0]"), R"(ok {"installed":false,"running":false})");
  EXPECT_EQ(evaluate("settled[1]"), "err Failed to stop service: \"x\"\nmore");
  EXPECT_EQ(evaluate("JSON.parse(posted[0]).cmd"), "check_service_status");
}

}  // namespace
