/*
 * Makes chosen database steps fail and checks both the error text and what is left in the store. A
 * table pairs store operations with the steps they go through, and a snapshot taken before and
 * after each call shows that nothing changed. Append is the special case: it commits the new
 * record first and cleans up old ones in a second transaction, so a failure in the cleanup returns
 * an error although the record stays. The remaining tests follow that cleanup and a reset that
 * fails on a single key.
 */
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/store/store_fixture.hpp"

namespace corvane::orchestrator::store::testing {
namespace {

// Everything a failed operation must leave as it was.
struct Snapshot {
  // Read over a separate connection, so a leftover record shows up even if the store's own listing
  // would not report it.
  std::vector<std::string> keys;
  std::vector<manifest::Manifest> manifests;
  std::optional<manifest::ServiceOverrides> overrides;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

class EngineStoreFaultTest : public EngineStoreTest {
 protected:
  // Leaves two manifests and one set of overrides, so that reads, removals and the reset have
  // something to work on. The logs are cleared last because the base class clears them before
  // these writes.
  void SetUp() override {
    EngineStoreTest::SetUp();
    append("1");
    append("2");
    manifest::ServiceOverrides overrides;
    overrides.services["api"].args = {"--fast"};
    ASSERT_TRUE(store->set_service_overrides(overrides));
    logs.clear();
  }

  // Reads through the store as well, so it must run while no fault is pending; value() would
  // otherwise meet the injected error.
  Snapshot snapshot() {
    return Snapshot{RawDatabase(database_file()).keys(), store->list_manifests().value(),
                    store->get_service_overrides().value()};
  }
};

TEST_F(EngineStoreFaultTest, EachFailingStepGivesItsMessageAndChangesNothing) {
  using Operation = std::function<Result<void>(const Store&)>;
  // The value is mapped away so that reads and writes share the one Operation type.
  const Operation list = [](const Store& s) { return s.list_manifests().map([](auto&&) {}); };
  const Operation latest = [](const Store& s) { return s.get_latest_manifest().map([](auto&&) {}); };
  const Operation append = [](const Store& s) { return s.append_manifest(sample_manifest("3")); };
  const Operation get = [](const Store& s) { return s.get_service_overrides().map([](auto&&) {}); };
  const Operation set = [](const Store& s) { return s.set_service_overrides(manifest::ServiceOverrides{}); };
  const Operation clear = [](const Store& s) { return s.clear_service_overrides(); };
  const Operation reset = [](const Store& s) { return s.reset(); };

  struct Case {
    const char* operation_name;
    Operation operation;
    StoreStep step;
    std::string message;
  };
  const std::vector<Case> cases{
      {"list", list, StoreStep::BeginRead, "Failed to begin read transaction"},
      {"list", list, StoreStep::OpenTable, "Failed to open table"},
      {"list", list, StoreStep::Scan, "Failed to scan manifests"},
      {"list", list, StoreStep::ReadItem, "Failed to read manifest item"},
      {"latest", latest, StoreStep::ReadItem, "Failed to read manifest item"},
      {"append", append, StoreStep::BeginWrite, "Failed to begin write transaction"},
      {"append", append, StoreStep::OpenTable, "Failed to open table"},
      {"append", append, StoreStep::Put, "Failed to store manifest"},
      {"append", append, StoreStep::Commit, "Failed to commit transaction"},
      {"append", append, StoreStep::BeginRead, "Failed to begin read transaction"},
      {"get", get, StoreStep::BeginRead, "Failed to begin read transaction"},
      {"get", get, StoreStep::OpenTable, "Failed to open table"},
      {"get", get, StoreStep::Get, "Failed to read service overrides"},
      {"set", set, StoreStep::BeginWrite, "Failed to begin write transaction"},
      {"set", set, StoreStep::OpenTable, "Failed to open table"},
      {"set", set, StoreStep::Put, "Failed to store service overrides"},
      {"set", set, StoreStep::Commit, "Failed to commit transaction"},
      {"clear", clear, StoreStep::BeginWrite, "Failed to begin write transaction"},
      {"clear", clear, StoreStep::OpenTable, "Failed to open table"},
      {"clear", clear, StoreStep::Remove, "Failed to remove service overrides"},
      {"clear", clear, StoreStep::Commit, "Failed to commit transaction"},
      {"reset", reset, StoreStep::BeginWrite, "Failed to begin write transaction"},
      {"reset", reset, StoreStep::OpenTable, "Failed to open table"},
      {"reset", reset, StoreStep::Scan, "Failed to create range iterator"},
      {"reset", reset, StoreStep::ReadItem, "Failed to read item during reset"},
      {"reset", reset, StoreStep::Commit, "Failed to commit reset transaction"},
  };
  // Rows build on each other: the append row that fails at BeginRead leaves version 3 behind, so
  // the snapshot is taken anew for each row and later rows start with three manifests.
  for (const Case& fault : cases) {
    SCOPED_TRACE(fmt::format("{}: {}", fault.operation_name, fault.message));
    const Snapshot before = snapshot();
    // A rule is used up when it fires, so the snapshot after the call runs without faults.
    faults->fail(fault.step, "database on fire");
    auto result = fault.operation(*store);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), fmt::format("State error: {}: database on fire", fault.message));
    // Wrapped in a string_view to compare the text; comparing two char pointers would compare
    // addresses.
    if (fault.step == StoreStep::BeginRead && std::string_view(fault.operation_name) == "append") {
      // The listing for the cleanup failed: the record had already been committed.
      EXPECT_EQ(RawDatabase(database_file()).keys(), (std::vector<std::string>{"manifest:1", "manifest:2", "manifest:3",
                                                                              "service_overrides"}));
      continue;
    }
    EXPECT_EQ(snapshot(), before);
    // The logs are not cleared between rows, so this also covers what earlier rows logged. The
    // front() after it is evaluated only when the check fails, never on an empty list.
    EXPECT_TRUE(store_events().empty()) << store_events().front().message;
  }
}

TEST_F(EngineStoreFaultTest, AFailedCleanupKeepsTheNewRecordAndReturnsTheError) {
  // With versions 1 and 2 from SetUp this makes ten, the number the cleanup keeps, so the next
  // append is the first that has to remove one.
  for (int i = 3; i <= 10; ++i) append(std::to_string(i));
  faults->fail(StoreStep::Remove, "no space left");
  // The clock is moved by hand because the append() helper would treat the expected failure as a
  // test failure.
  clock.advance(std::chrono::seconds(1));
  auto appended = store->append_manifest(sample_manifest("11"));
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().to_string(), "State error: Failed to remove old manifest: no space left");
  // Ten plus the new one: its own transaction was committed before the removal failed.
  EXPECT_EQ(store->list_manifests().value().size(), 11u);
  EXPECT_EQ(store->get_latest_manifest().value()->version, "11");
  EXPECT_EQ(cleanup_records(), 0u);
}

TEST_F(EngineStoreFaultTest, ACleanupThatCannotCommitRemovesNothing) {
  for (int i = 3; i <= 10; ++i) append(std::to_string(i));
  // The append's own commit passes; the cleanup's fails after its removal ran.
  faults->fail(StoreStep::Commit, "disk full", {}, 1);
  clock.advance(std::chrono::seconds(1));
  auto appended = store->append_manifest(sample_manifest("11"));
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().to_string(), "State error: Failed to commit cleanup transaction: disk full");
  // Eleven manifests and the overrides record: the removal was rolled back along with the cleanup.
  EXPECT_EQ(RawDatabase(database_file()).keys().size(), 12u);
  EXPECT_EQ(cleanup_records(), 0u);

  // Twelve manifests are now stored, so this cleanup catches up by removing two, versions 1 and 2.
  append("12");
  EXPECT_EQ(store->list_manifests().value().size(), 10u);
  EXPECT_TRUE(logs.contains(log::Level::Debug, "Cleaned up 2 old manifest(s), keeping latest 10"));
}

TEST_F(EngineStoreFaultTest, AResetFailingOnOneKeyRemovesNone) {
  const Snapshot before = snapshot();
  // The rule matches this key alone, so other removals may succeed within the transaction; the
  // equal snapshot shows that they are undone too.
  faults->fail(StoreStep::Remove, "I/O error", "manifest:2");
  auto reset = store->reset();
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().to_string(), "State error: Failed to remove key 'manifest:2': I/O error");
  EXPECT_EQ(snapshot(), before);
  // The success message must not appear for a reset that was rolled back.
  EXPECT_FALSE(logs.contains(log::Level::Info, "Database store has been reset successfully"));
}

}  // namespace
}  // namespace corvane::orchestrator::store::testing
