#pragma once
// What the instance store tests share: a temporary data folder, a file seam that can fail or hold
// up a step, and a runner for the store's coroutines.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "reconciler/store/instance_store.hpp"
#include "reconciler/sample_markers.hpp"
#include "reconciler/store/store_files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "base/clock.hpp"
#include "runtime/runtime.hpp"

namespace corvane::reconciler::testing {

namespace fs = std::filesystem;

// Store tests name their folders after the store.
class TempDir : public corvane::testing::TempDir {
 public:
  TempDir() : corvane::testing::TempDir("corvane-store") {}
};

// The real file operations, with a failure or a pause that a test puts in.
class ScriptedFiles final : public StoreFiles {
 public:
  FileRead read_file(const fs::path& file) override {
    ++reads;
    if (auto error = take(read_error)) return FileRead{tl::unexpected(*error), std::nullopt};
    FileRead read = StoreFiles::read_file(file);
    if (std::function<void()> hook = take(after_read)) hook();
    return read;
  }
  std::error_code remove_file(const fs::path& file) override {
    if (std::function<void()> hook = take(before_remove)) hook();
    if (auto error = take(remove_error)) return *error;
    return StoreFiles::remove_file(file);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    if (auto error = take(rename_error)) return *error;
    return StoreFiles::rename(from, to);
  }

  // Each is used once, by the next call of its operation.
  std::optional<std::error_code> read_error;
  std::optional<std::error_code> rename_error;
  std::optional<std::error_code> remove_error;
  std::function<void()> after_read;
  std::function<void()> before_remove;
  // Record files opened for reading, counted whether or not the read succeeds.
  std::atomic<std::size_t> reads{0};

 private:
  template <class T>
  T take(T& slot) {
    std::lock_guard lock(mutex_);
    return std::exchange(slot, T{});
  }
  std::mutex mutex_;
};

// Lets a test hold one blocking step until it has done something else; no sleeping involved.
class Gate {
 public:
  Gate() : release_(released_.get_future().share()) {}
  // Runs on the pool: tells the test it arrived, then waits to be let through.
  std::function<void()> hook() {
    return [this] {
      arrived_.set_value();
      release_.wait();
    };
  }
  bool wait_arrived(std::chrono::nanoseconds limit = corvane::testing::patience) {
    return arrived_.get_future().wait_for(limit) == std::future_status::ready;
  }
  void open() { released_.set_value(); }

 private:
  std::promise<void> arrived_;
  std::promise<void> released_;
  std::shared_future<void> release_;
};

inline std::error_code os_error(int value) { return {value, std::system_category()}; }

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

inline std::set<std::string> keys_of(const MarkerMap& markers) {
  std::set<std::string> keys;
  for (const auto& [name, marker] : markers) keys.insert(name);
  return keys;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = InstanceStore::create(data.path(), runtime.blocking_pool(), clock, files);
    ASSERT_TRUE(created) << created.error();
    store = *created;
    logs.clear();
  }

  // Runs one of the store's operations to its end; fails the test instead of hanging.
  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    std::future<T> done = start(std::move(operation));
    return finish(done);
  }
  template <class T>
  std::future<T> start(boost::asio::awaitable<T> operation) {
    return boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), std::move(operation),
                                 boost::asio::use_future);
  }
  template <class T>
  T finish(std::future<T>& done) {
    if (done.wait_for(corvane::testing::overall_patience) != std::future_status::ready) {
      ADD_FAILURE() << "the store's operation did not finish";
      std::abort();
    }
    return done.get();
  }

  fs::path services() const { return data.path() / "services"; }
  fs::path record(std::string_view name) const { return services() / name / "instance.json"; }
  // Puts a record file in place as another program would, bypassing the store.
  void put_record(const InstanceMarker& marker, std::string_view folder = {}) const {
    write_text(record(folder.empty() ? std::string_view(marker.service_name) : folder),
               format_instance_marker(marker).value());
  }

  log::CaptureSink logs;
  TempDir data;
  base::ManualClock clock;
  std::shared_ptr<ScriptedFiles> files = std::make_shared<ScriptedFiles>();
  // Declared after what its threads use, so it stops first.
  runtime::Runtime runtime;
  std::shared_ptr<InstanceStore> store;
};

}  // namespace corvane::reconciler::testing
