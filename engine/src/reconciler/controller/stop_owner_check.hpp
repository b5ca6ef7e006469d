#pragma once
// Whether the process found on a service's port is the service's own, so that a stop without an
// instance record may end it: it works in the service's data folder, or runs an executable from the
// service's cache folder. Anything else, the engine itself included, is left alone.

#include <sys/types.h>

#include <chrono>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "error/result.hpp"
#include "manifest/service.hpp"
#include "proc/process_table.hpp"

namespace corvane::reconciler::controller {

struct ServiceFolders {
  std::filesystem::path data;   // <data_dir>/services/<name>
  std::filesystem::path cache;  // <cache_dir>/services/<name>
};

bool is_service_process(const proc::ProcessTable& processes, pid_t pid, const ServiceFolders& folders);

class ServiceController;

// For the engine's shutdown, after every recorded instance is stopped: a service's own process that
// still holds its port with no record naming it (a daemon whose recorded leader exited) is ended
// too. True when one was ended; false when the port is free, or held by a process that is not the
// service's (left alone, as any stop without a record does).
boost::asio::awaitable<Result<bool>> stop_unrecorded_holder(ServiceController& controller, manifest::Service service,
                                                            std::chrono::nanoseconds forced);

// `path` is `folder` itself or lies below it, compared component by component.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace corvane::reconciler::controller
