#include "reconciler/controller/service_controller.hpp"

namespace corvane::reconciler::controller {

// Placeholder until the static server lands: a static service cannot be started yet.
boost::asio::awaitable<Result<StaticInfo>> ServiceController::start_static(const manifest::Service& service) {
  co_return fail(CorvaneError::service(service.name, "Static services are not supported yet"));
}

}  // namespace corvane::reconciler::controller
