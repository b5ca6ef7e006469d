/*
 * Tests write files below content_, call serve() to start a server on them and ask it over a real
 * connection with get(). Only one server runs at a time: serve() stops the previous one first, and
 * the destructor stops the last. The files stay between servers, so a test can serve the same
 * content with other settings.
 */
#pragma once
// A static server over a content folder made by the test, on 127.0.0.1 and a port the system
// picks, with a folder beside the content that nothing may ever serve.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "http/raw_http_client.hpp"
#include "reconciler/static_server/spawn_static_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "runtime/runtime.hpp"

namespace corvane::reconciler::static_server::testing {

using http::testing::RawResponse;

inline constexpr std::string_view kSecret = "TOP SECRET, outside the content";

class StaticServerFixture : public ::testing::Test {
 protected:
  StaticServerFixture() {
    std::filesystem::create_directories(content_);
    std::filesystem::create_directories(temp_.path() / "outside");
    write_file(temp_.path() / "outside" / "secret.txt", kSecret);
  }
  ~StaticServerFixture() override { stop(); }

  void write(const std::string& relative, std::string_view bytes) { write_file(content_ / relative, bytes); }

  static void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }

  // The name and the address are overwritten, whatever the caller set; the content folder is
  // filled in only when empty.
  void serve(StaticServerSettings settings) {
    stop();
    settings.service_name = "web";
    if (settings.content_dir.empty()) settings.content_dir = content_;
    settings.address = boost::asio::ip::address_v4::loopback();
    Result<RunningStaticServer> started = spawn_static_server(settings, runtime_.executor(), runtime_.blocking_pool());
    ASSERT_TRUE(started) << started.error();
    server_.emplace(std::move(*started));
  }

  void stop() {
    // Does nothing without a server, so a test may stop its own before serve() or the destructor
    // does.
    if (!server_) return;
    server_->shutdown.cancel();
    // The task is polled through server_, so the wait has to come before the reset.
    EXPECT_TRUE(corvane::testing::wait_until([&] { return server_->task.done(); }));
    server_.reset();
  }

  // Needs a running server, as port() does: both read server_ unchecked.
  std::optional<RawResponse> get(std::string_view target, std::vector<std::pair<std::string, std::string>> headers = {},
                                 std::string_view method = "GET") {
    return http::testing::fetch(server_->port, method, target, std::move(headers));
  }

  std::uint16_t port() const { return server_->port; }

  // Members go in reverse order: the server before the folder and the runtime it uses. content_ is
  // built from temp_, so it has to follow it.
  runtime::Runtime runtime_{runtime::RuntimeOptions{.io_threads = 2}};
  corvane::testing::TempDir temp_{"corvane-static"};
  std::filesystem::path content_ = temp_.path() / "content";
  std::optional<RunningStaticServer> server_;
};

}  // namespace corvane::reconciler::static_server::testing
