// Serves the whole API, every layer included, over a real engine in a temporary folder, for the
// test that checks real answers against the API document. Prints the port and the path of the
// manifest file it loaded, one per line, then serves until SIGINT or SIGTERM.
//
// The engine holds a manifest loaded from that file and, without its reconcile loop running (so
// nothing below is cleaned up or replaced), the state the answers are to show:
//   api       binary, recorded as running; its HTTP check asks this server for the document (healthy)
//   web       static, recorded as running
//   fetching  binary, its download in progress
//   idle      binary, stopped; its HTTP check asks this server for a path no route serves (unhealthy)
//   site      static, stopped, resolved from a platform variant
//   legacy    recorded only: the manifest no longer names it
// and the api service has captured output in both of its logs.
//
// Usage: api_engine_server

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "api/server/api_server.hpp"
#include "api/server/serve_api.hpp"
#include "http/listener.hpp"
#include "orchestrator/core/orchestrator.hpp"
#include "reconciler/controller/download_result.hpp"
#include "reconciler/sample_markers.hpp"
#include "runtime/async_event.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using boost::asio::awaitable;
using orchestrator::core::Orchestrator;

// The temporary folder of one run, removed with everything in it at the end.
class SampleFolder {
 public:
  SampleFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvane-api-answers-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~SampleFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  SampleFolder(const SampleFolder&) = delete;
  SampleFolder& operator=(const SampleFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string sample_manifest_text(unsigned port) {
  const std::string p = std::to_string(port);
  return R"({
  "version": "2.4.0",
  "services": {
    "api": {
      "label": "API", "description": "Answers requests", "source": "http://127.0.0.1:9/api.tar.gz",
      "type": "binary", "port": )" + p + R"(, "binary": "bin/api", "env": {"MODE": "test"}, "args": ["--verbose"],
      "health_check": {"method": "http", "endpoint": "/api/openapi.json", "expected_status": [200], "timeout": "5s"},
      "restart": {"mode": "limited", "attempts": 2, "delay": "1s"},
      "resources": {"memory": "64MB", "cpu": 0.5},
      "variants": {"windows": {"type": "binary", "binary": "bin/api.exe", "source": "http://127.0.0.1:9/api.zip"}}
    },
    "web": {
      "label": "Web", "source": "http://127.0.0.1:9/web.tar.gz", "type": "static", "port": )" + p + R"(,
      "spa_mode": true, "runtime_config": {"api": "http://{{HostLanIp}}:7333"},
      "health_check": {"method": "tcp", "port": )" + p + R"(}
    },
    "fetching": {
      "label": "Fetching", "source": "http://127.0.0.1:9/fetching.tar.gz", "type": "binary",
      "binary": "bin/fetching", "depends_on": ["api"],
      "health_check": {"method": "exec", "command": ["true"], "expected_exit_code": 0}
    },
    "idle": {
      "label": "Idle", "source": "http://127.0.0.1:9/idle.tar.gz", "type": "binary", "port": )" + p + R"(,
      "binary": "bin/idle", "health_check": {"method": "http", "endpoint": "/missing", "timeout": "5s"},
      "restart": {"mode": "never"}
    },
    "site": {
      "label": "Site", "source": "http://127.0.0.1:9/site.tar.gz", "type": "static", "port": 1,
      "health_check": {"method": "logpattern", "pattern": "ready", "indicates_health": true},
      "variants": {"linux": {"type": "static", "port": 2, "root_path": "dist", "index_file": "main.html",
                             "restart": {"mode": "always"}}}
    }
  }
})";
}

awaitable<Result<std::shared_ptr<const Orchestrator>>> prepare_engine(runtime::Runtime& runtime,
                                                                       const fs::path& folder, unsigned port,
                                                                       const fs::path& manifest_file) {
  orchestrator::config::OrchestratorConfig config = orchestrator::config::OrchestratorConfig::defaults();
  config.data_dir = folder / "data";
  config.cache_dir = folder / "cache";
  orchestrator::core::OrchestratorRuntime engine_runtime{runtime.executor(), runtime.blocking_pool()};
  Result<Orchestrator> built = co_await Orchestrator::with_config(std::move(config), std::move(engine_runtime));
  if (!built) co_return fail(std::move(built.error()));
  auto engine = std::make_shared<const Orchestrator>(std::move(*built));

  Result<manifest::Manifest> loaded = co_await engine->set_manifest_from_file(manifest_file.string());
  if (!loaded) co_return fail(std::move(loaded.error()));

  reconciler::reconciler::ReconcilerState& state = *engine->reconciler().state();
  reconciler::InstanceMarker api = reconciler::testing::binary_marker("api");
  api.process->port = static_cast<std::uint16_t>(port);
  reconciler::InstanceMarker web = reconciler::testing::static_marker("web");
  web.static_info->port = static_cast<std::uint16_t>(port);
  for (const reconciler::InstanceMarker& marker : {api, web, reconciler::testing::binary_marker("legacy")}) {
    Result<void> saved = co_await state.store->save(marker);
    if (!saved) co_return fail(std::move(saved.error()));
  }
  co_await state.controller->set_download_result("fetching", reconciler::controller::DownloadInProgress{});

  const fs::path logs = folder / "data" / "services" / "api";
  std::ofstream(logs / "stdout.log") << "listening\nready\r\n";
  std::ofstream(logs / "stderr.log") << "warning: slow disk\n";
  co_return engine;
}

}  // namespace

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the runtime's threads start, so that they inherit the mask and sigwait gets them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  SampleFolder folder;
  if (folder.path().empty()) {
    std::cerr << "api_engine_server: no temporary folder\n";
    return 1;
  }
  runtime::Runtime runtime;

  // Bound first: the sample services' checks point at this server's own port.
  const boost::asio::ip::tcp::endpoint loopback(boost::asio::ip::address_v4::loopback(), 0);
  Result<http::Listener> listener = http::Listener::bind(runtime.executor(), loopback);
  if (!listener) {
    std::cerr << "api_engine_server: " << listener.error().to_string() << '\n';
    return 1;
  }
  const unsigned port = listener->local_endpoint().port();
  const fs::path manifest_file = folder.path() / "manifest.json";
  std::ofstream(manifest_file) << sample_manifest_text(port);

  Result<std::shared_ptr<const Orchestrator>> engine =
      boost::asio::co_spawn(runtime.executor(), prepare_engine(runtime, folder.path(), port, manifest_file),
                            boost::asio::use_future)
          .get();
  if (!engine) {
    std::cerr << "api_engine_server: " << engine.error().to_string() << '\n';
    return 1;
  }
  Result<std::shared_ptr<const http::Router>> app = api::server::ApiServer({}, *engine).create_app();
  if (!app) {
    std::cerr << "api_engine_server: " << app.error().to_string() << '\n';
    return 1;
  }

  runtime::AsyncEvent shutdown;
  auto wait_for_shutdown = [](runtime::AsyncEvent event) -> awaitable<void> { co_await event.wait(); };
  auto serving = runtime::spawn(
      runtime.executor(), api::server::serve_api(std::move(*listener), std::move(*app), wait_for_shutdown(shutdown), {}),
      "API server");
  std::cout << port << '\n' << manifest_file.string() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  // The test may have started the engine: its loops and instances end before the folder goes.
  const std::shared_ptr<const Orchestrator> stopping = *engine;
  auto stop = [stopping]() -> awaitable<void> { (void)co_await stopping->stop(); };
  boost::asio::co_spawn(runtime.executor(), stop(), boost::asio::use_future).get();
  shutdown.set();
  auto finished = [&serving]() -> awaitable<void> { co_await serving.wait(); };
  boost::asio::co_spawn(runtime.executor(), finished(), boost::asio::use_future).get();
  return 0;
}
