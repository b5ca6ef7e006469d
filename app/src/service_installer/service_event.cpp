#include "service_installer/service_event.hpp"

#include "document/json_writer.hpp"
#include "document/value.hpp"

namespace app_lib::service_installer {

void emit_service_event(const ApplicationHandle& app, const std::string& name, const std::string& message) {
  if (!app.emit || !is_valid_event_name(name)) return;
  namespace document = corvane::document;
  try {
    (void)app.emit(name, document::write_json(document::Value::string(message)));
  } catch (...) {
    // A failed send is dropped, whatever way it failed.
  }
}

}  // namespace app_lib::service_installer
