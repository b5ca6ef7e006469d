// The static server's request path without the network: the directory service answering a 4 KiB
// and a 1 MiB file through the router and its layers, plain and gzip-compressed.
//
//   static_server_bench                              run the benchmarks
//   static_server_bench --serve DIR [PORT] [THREADS]  serve DIR on 127.0.0.1 until SIGINT or SIGTERM,
//                                                    printing the bound port (static_vs_nginx.sh)

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "reconciler/static_server/content_root.hpp"
#include "reconciler/static_server/spawn_static_server.hpp"
#include "reconciler/static_server/static_router.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane;

int serve(const fs::path& folder, std::uint16_t port, std::size_t threads) {
  // Blocked before the runtime's threads exist, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  runtime::Runtime runtime(runtime::RuntimeOptions{.io_threads = 2});
  auto connection_threads = std::make_shared<http::IoThreads>(threads);
  reconciler::static_server::StaticServerSettings settings;
  settings.service_name = "bench";
  settings.content_dir = folder;
  settings.port = port;
  settings.address = boost::asio::ip::address_v4::loopback();
  auto server = reconciler::static_server::spawn_static_server(settings, runtime.executor(), runtime.blocking_pool(),
                                                                  connection_threads);
  if (!server) {
    std::fprintf(stderr, "static_server_bench: %s\n", server.error().to_string().c_str());
    return 1;
  }
  std::printf("%u\n", server->port);
  std::fflush(stdout);
  int received = 0;
  sigwait(&stop_signals, &received);
  server->shutdown.cancel();
  return 0;
}

struct Site {
  Site() {
    folder = fs::temp_directory_path() / ("corvane-static-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    write("4k.html", 4 * 1024);
    write("1m.html", 1024 * 1024);
    auto root = reconciler::static_server::ContentRoot::open(folder);
    router = reconciler::static_server::build_static_router({.content_dir = folder},
                                                            std::make_shared<const reconciler::static_server::ContentRoot>(
                                                                std::move(*root)),
                                                            runtime.blocking_pool());
  }
  ~Site() { fs::remove_all(folder); }

  void write(const std::string& name, std::size_t size) {
    std::string text;
    for (unsigned i = 0; text.size() < size; ++i) text += "<p>line " + std::to_string(i * 2654435761u) + "</p>\n";
    text.resize(size);
    std::ofstream(folder / name) << text;
  }

  // One request through the router on the runtime; returns the body size sent.
  std::uint64_t answer(const std::string& target, bool gzip) {
    auto run = [&]() -> boost::asio::awaitable<std::uint64_t> {
      http::Request request;
      request.method = "GET";
      http::set_target(request, target);
      if (gzip) request.headers.add("Accept-Encoding", "gzip");
      http::Response response = co_await router->dispatch(router->select("GET", request.path), request);
      co_return response.body_size();
    };
    return boost::asio::co_spawn(runtime.executor(), run(), boost::asio::use_future).get();
  }

  runtime::Runtime runtime{runtime::RuntimeOptions{.io_threads = 2}};
  fs::path folder;
  std::shared_ptr<const http::Router> router;
};

Site& site() {
  static Site instance;
  return instance;
}

void BM_Answer(benchmark::State& state, std::string target, bool gzip) {
  std::uint64_t bytes = 0;
  for (auto _ : state) bytes += site().answer(target, gzip);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK_CAPTURE(BM_Answer, file_4k, "/4k.html", false);
BENCHMARK_CAPTURE(BM_Answer, file_4k_gzip, "/4k.html", true);
BENCHMARK_CAPTURE(BM_Answer, file_1m, "/1m.html", false);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--serve") {
    const auto port = static_cast<std::uint16_t>(argc >= 4 ? std::atoi(argv[3]) : 0);
    const auto threads = static_cast<std::size_t>(argc >= 5 ? std::atoi(argv[4]) : 4);
    return serve(argv[2], port, threads);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
