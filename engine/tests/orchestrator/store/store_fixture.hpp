/*
 * Supplies the store tests with a store whose time, faults and log output they control. The
 * fixture opens the store with a manual clock and a shared fault object; a test adds rules to that
 * object, and the store asks it before its steps whether to fail. Records can be written and read
 * past the store over a second SQLite connection, which is how tests plant damaged values and
 * count what is really in the table.
 */
#pragma once
// What the engine store tests share: a temporary data folder, a fault seam that fails chosen
// steps, a second connection that plants records the store itself would never write, and small
// manifests.

#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "manifest/manifest.hpp"
#include "manifest/manifest_test_support.hpp"
#include "orchestrator/store/store.hpp"
#include "support/temp_dir.hpp"
#include "base/clock.hpp"

namespace corvane::orchestrator::store::testing {

namespace fs = std::filesystem;

// Fails chosen steps, each rule once.
class ScriptedFaults final : public StoreFaults {
 public:
  // Fails the step after `skip` matching calls have passed; `key` empty matches any key.
  void fail(StoreStep step, std::string error = "injected fault", std::string key = {}, int skip = 0) {
    // Rules are tried in the order they were added, so two rules for the same step fail two
    // successive matching calls.
    rules_.push_back(Rule{step, std::move(key), std::move(error), skip});
  }

  // Returns the error text when a rule fires and nothing when the step may go on.
  std::optional<std::string> before(StoreStep step, std::string_view key) override {
    for (auto rule = rules_.begin(); rule != rules_.end(); ++rule) {
      if (rule->step == step && (rule->key.empty() || rule->key == key)) {
        // With skip 1 the first match sees 1 > 0, passes and leaves 0; the second sees 0 > 0 as
        // false and fires. A passed match goes on to later rules, which may count the same call or
        // fire on it.
        if (rule->skip-- > 0) continue;
        // The text is moved out first, since erasing destroys the rule; the erase also invalidates
        // the iterator, so the loop is left at once.
        std::string error = std::move(rule->error);
        rules_.erase(rule);
        return error;
      }
    }
    return std::nullopt;
  }

 private:
  struct Rule {
    StoreStep step;
    std::string key;
    std::string error;
    int skip;
  };
  std::vector<Rule> rules_;
};

// A connection of its own to the store's file, as another program would have.
class RawDatabase {
 public:
  explicit RawDatabase(const fs::path& file) {
    if (sqlite3_open(file.c_str(), &connection_) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(connection_);
    // Waits up to five seconds for a lock held by the store's connection instead of failing at
    // once as busy.
    sqlite3_busy_timeout(connection_, 5000);
  }
  ~RawDatabase() { sqlite3_close_v2(connection_); }
  // A copy would close the same connection twice.
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  // Replaces a record with the same key. The table must exist already, so the store has to have
  // been opened before.
  void put(std::string_view key, std::string_view value) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection_, "INSERT OR REPLACE INTO kv(key, value) VALUES(?1, ?2)", -1, &statement, nullptr);
    // Bound as a blob with its length, so keys with zero bytes or invalid UTF-8 arrive unchanged.
    sqlite3_bind_blob(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    // A null pointer would bind SQL NULL instead of a zero-length blob, and an empty view may hold
    // one.
    sqlite3_bind_blob(statement, 2, value.empty() ? "" : value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(connection_);
    sqlite3_finalize(statement);
  }

  // Every key in the table, ascending.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection_, "SELECT key FROM kv ORDER BY key", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, 0));
      // SQLite returns a null pointer for a zero-length blob; otherwise the byte count is used, so
      // a key does not end at its first zero byte.
      out.emplace_back(data == nullptr ? "" : std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement, 0))));
    }
    sqlite3_finalize(statement);
    return out;
  }

 private:
  sqlite3* connection_ = nullptr;
};

// A file that cannot be opened reads as empty text.
inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // function returns.
  std::ofstream(file, std::ios::binary) << text;
}

// A manifest with one binary service, so that fields the store does not touch travel along.
inline manifest::Manifest sample_manifest(std::string version) {
  // The version here is replaced below, and no applied_at is given, so a sample counts as undated
  // until the store stamps it.
  auto manifest = manifest::Manifest::from_string(R"({"version": "0", "source": "https://example.org/m.json",
    "services": {"api": {"label": "API", "type": "binary", "source": "https://example.org/api.tar.gz", "binary": "bin/api",
      "port": 8080, "env": {"MODE": "prod"}, "args": ["--quiet"]}}})");
  if (!manifest) {
    ADD_FAILURE() << manifest.error();
    return manifest::Manifest{std::move(version), {}, std::nullopt, std::nullopt};
  }
  manifest->version = std::move(version);
  return *manifest;
}

inline std::vector<std::string> versions_of(const std::vector<manifest::Manifest>& manifests) {
  std::vector<std::string> versions;
  for (const manifest::Manifest& manifest : manifests) versions.push_back(manifest.version);
  return versions;
}

class EngineStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::with_config(data_dir(), clock, faults);
    ASSERT_TRUE(opened) << opened.error();
    store.emplace(std::move(*opened));
    // Drops whatever opening the store logged, so tests see only their own events.
    logs.clear();
  }

  fs::path data_dir() const { return temp.path() / "data"; }
  fs::path database_file() const { return data_dir() / "corvane.db"; }

  // Appends and checks success; the clock moves one second first, so each append is newer.
  void append(std::string version) {
    clock.advance(std::chrono::seconds(1));
    auto appended = store->append_manifest(sample_manifest(std::move(version)));
    ASSERT_TRUE(appended) << appended.error();
  }

  // A failed listing is reported as a test failure and gives an empty list.
  std::vector<std::string> listed_versions() {
    auto listed = store->list_manifests();
    EXPECT_TRUE(listed) << listed.error();
    return listed ? versions_of(*listed) : std::vector<std::string>{};
  }

  // Keeps the events logged under the store's own target, in their order.
  std::vector<log::Event> store_events() const {
    std::vector<log::Event> events = logs.events();
    std::erase_if(events, [](const log::Event& event) { return event.target != "corvane::orchestrator::store"; });
    return events;
  }

  std::size_t cleanup_records() const {
    std::size_t count = 0;
    for (const log::Event& event : logs.events()) {
      if (event.message.starts_with("Cleaned up ")) ++count;
    }
    return count;
  }

  log::CaptureSink logs;
  corvane::testing::TempDir temp{"corvane-engine-store"};
  base::ManualClock clock;
  std::shared_ptr<ScriptedFaults> faults = std::make_shared<ScriptedFaults>();
  // Declared last, so it is destroyed first, before the folder, clock and faults it was opened
  // with. Optional because it can be filled only once SetUp has opened it.
  std::optional<Store> store;
};

}  // namespace corvane::orchestrator::store::testing
