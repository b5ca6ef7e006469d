#include <string>

#include <gtest/gtest.h>

#include "reconciler/store/store_fixture.hpp"

namespace corvane::reconciler::testing {
namespace {

using log::Level;

// Records that a load or a listing removes once it has read them.
struct BadRecord {
  const char* name;
  void (*place)(const fs::path& record);
};

const BadRecord bad_records[] = {
    {"corrupt", [](const fs::path& record) { write_text(record, "{\"service_name\": "); }},
    {"another service's", [](const fs::path& record) { write_text(record, format_instance_marker(static_marker("api")).value()); }},
};

class InstanceStoreRemoval : public StoreTest {
 protected:
  // A bad record of web is read; before the reader removes it, a save puts a valid record in its
  // place. The reader must leave the saved record alone.
  template <class StartReading>
  void save_between_read_and_removal(StartReading start_reading) {
    for (const BadRecord& bad : bad_records) {
      SCOPED_TRACE(bad.name);
      ASSERT_TRUE(run(store->delete_marker("web")));
      bad.place(record("web"));
      Gate gate;
      files->after_read = gate.hook();
      logs.clear();

      auto reading = start_reading();
      ASSERT_TRUE(gate.wait_arrived());
      InstanceMarker saved = static_marker("web");
      saved.restart.count = 7;
      ASSERT_TRUE(run(store->save(saved)));
      gate.open();
      finish(reading);

      saved.updated_at = clock.now_utc();
      EXPECT_EQ(read_text(record("web")), format_instance_marker(saved).value());
      EXPECT_TRUE(logs.contains(Level::Debug, "Kept marker file " + record("web").string() +
                                                  ": it was replaced after it was read"));
      EXPECT_EQ(run(store->load_all()).value()->at("web"), saved);
    }
  }
};

TEST_F(InstanceStoreRemoval, LoadKeepsARecordSavedAfterItReadABadOne) {
  save_between_read_and_removal([&] { return start(store->load("web")); });
}

TEST_F(InstanceStoreRemoval, ListingKeepsARecordSavedAfterItReadABadOne) {
  save_between_read_and_removal([&] { return start(store->load_all()); });
}

}  // namespace
}  // namespace corvane::reconciler::testing
