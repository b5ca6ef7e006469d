#pragma once
// Saves a health result into the record of exactly the instance that was checked. The save runs in
// the service's operation slot, so it never overlaps a start or stop of that service and never
// brings back a record a stop removed.

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "reconciler/controller/service_controller.hpp"
#include "reconciler/reconciler/health_backlog.hpp"
#include "reconciler/types/health_info.hpp"
#include "reconciler/types/service_status.hpp"

namespace corvane::reconciler::reconciler {

enum class HealthSave : std::uint8_t {
  Saved,
  // No record, or it could not be read.
  NoRecord,
  // The record belongs to another instance (another pid or start time) than the one checked.
  OtherInstance,
};

// `checked` is the status of the instance the check ran against. An error is the save's only.
boost::asio::awaitable<Result<HealthSave>> save_health_if_same_instance(controller::ServiceController& controller,
                                                                        std::string service_name,
                                                                        ServiceStatus checked, HealthInfo health);

// Writes results taken out of the backlog, each as above; a failed save is logged and its result
// waits in the backlog again, due for the next flush.
boost::asio::awaitable<void> save_pending_health(controller::ServiceController& controller, HealthBacklog& backlog,
                                                 std::vector<HealthBacklog::Pending> pending,
                                                 HealthBacklog::TimePoint now);

// Saves a result that the backlog did not keep; a failed save is logged, answers none, and the
// result waits in the backlog, due for the next flush.
boost::asio::awaitable<std::optional<HealthSave>> save_health_now(controller::ServiceController& controller, HealthBacklog& backlog,
                                             HealthBacklog::Pending result, HealthBacklog::TimePoint now);

}  // namespace corvane::reconciler::reconciler
