// controller_host: starts one binary service through a real ServiceController, prints the child's
// pid, then waits until it is killed. Tests kill it with SIGKILL to show that a service and the
// capture of its output outlive the engine that started them.
//
//   controller_host DATA_DIR CACHE_DIR LOG_RELAY NAME SOURCE BINARY [ARG...]
//
// The service's content must already be unpacked in the cache (no download happens).

#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "reconciler/controller/service_controller.hpp"
#include "runtime/runtime.hpp"

using namespace corvane;

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: controller_host DATA_DIR CACHE_DIR LOG_RELAY NAME SOURCE BINARY [ARG...]\n");
    return 2;
  }
  runtime::Runtime runtime;
  auto store = reconciler::InstanceStore::create(argv[1], runtime.blocking_pool());
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().to_string().c_str());
    return 1;
  }
  reconciler::controller::ControllerRuntime settings{runtime.executor(), runtime.blocking_pool()};
  settings.log_relay = argv[3];
  reconciler::controller::ServiceController controller(*store, argv[1], argv[2], settings);

  manifest::Service service;
  service.name = argv[4];
  service.source = argv[5];
  manifest::BinaryConfig config;
  config.binary = argv[6];
  for (int i = 7; i < argc; ++i) config.args.emplace_back(argv[i]);
  service.config = config;

  auto started = boost::asio::co_spawn(runtime.executor(), controller.start(service), boost::asio::use_future).get();
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().to_string().c_str());
    return 1;
  }
  std::printf("%u\n", *started->status.pid);
  std::fflush(stdout);
  for (;;) ::pause();
}
