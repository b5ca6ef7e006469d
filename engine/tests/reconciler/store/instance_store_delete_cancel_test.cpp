#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include "reconciler/store/store_fixture.hpp"

namespace corvane::reconciler::testing {
namespace {

using DeleteGivenUp = StoreTest;

// The caller stops waiting while the file is being removed and a load has just read it: the cache
// must still end up without the record, or the store would report an instance whose file is gone.
TEST_F(DeleteGivenUp, ACancelledDeleteStillDropsWhatARacingLoadCached) {
  put_record(binary_marker("api"));
  ASSERT_TRUE(run(store->load_all()));  // a cache for the racing load to fill

  struct Case {
    const char* name;
    bool conditional;
  };
  for (const Case c : {Case{"delete_marker", false}, Case{"delete_marker_if", true}}) {
    SCOPED_TRACE(c.name);
    put_record(binary_marker("api"));
    ASSERT_TRUE(run(store->load_all()));
    Gate gate;
    files->before_remove = gate.hook();

    auto strand = boost::asio::make_strand(runtime.executor());
    boost::asio::cancellation_signal cancel;
    std::future<bool> deleted;
    if (c.conditional) {
      deleted = boost::asio::co_spawn(
          strand,
          [](std::shared_ptr<InstanceStore> s) -> boost::asio::awaitable<bool> {
            auto result = co_await s->delete_marker_if("api", binary_marker("api"));
            co_return result && *result;
          }(store),
          boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
    } else {
      deleted = boost::asio::co_spawn(
          strand,
          [](std::shared_ptr<InstanceStore> s) -> boost::asio::awaitable<bool> {
            auto result = co_await s->delete_marker("api");
            co_return result.has_value();
          }(store),
          boost::asio::bind_cancellation_slot(cancel.slot(), boost::asio::use_future));
    }
    ASSERT_TRUE(gate.wait_arrived());

    // The file is still there: a load takes it into the cache.
    const auto loaded = run(store->load("api"));
    ASSERT_TRUE(loaded && *loaded);

    std::promise<void> emitted;
    boost::asio::post(strand, [&] {
      cancel.emit(boost::asio::cancellation_type::terminal);
      emitted.set_value();
    });
    emitted.get_future().wait();
    gate.open();
    EXPECT_TRUE(finish(deleted));

    EXPECT_FALSE(fs::exists(record("api")));
    const auto after = run(store->load("api"));
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, std::nullopt);
    const auto listed = run(store->load_all_cached());
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)->count("api"), 0u);
  }
}

TEST_F(DeleteGivenUp, AConditionalDeleteKeepsARecordSavedSince) {
  InstanceMarker found = binary_marker("api");
  put_record(found);
  ASSERT_TRUE(run(store->load_all()));
  InstanceMarker newer = binary_marker("api");
  newer.process->pid = 777;
  ASSERT_TRUE(run(store->save(newer)));

  const auto deleted = run(store->delete_marker_if("api", found));
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(*deleted);
  EXPECT_TRUE(fs::exists(record("api")));
  const auto kept = run(store->load("api"));
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->process->pid, 777u);

  // The same record as found goes, with the service's folder once it is empty.
  const auto now_deleted = run(store->delete_marker_if("api", **kept));
  ASSERT_TRUE(now_deleted);
  EXPECT_TRUE(*now_deleted);
  EXPECT_FALSE(fs::exists(services() / "api"));
  EXPECT_TRUE(logs.contains(log::Level::Info, "Deleted instance marker for service: api"));
}

TEST_F(DeleteGivenUp, AConditionalDeleteReportsARecordFileThatCannotBeRemoved) {
  put_record(binary_marker("api"));
  files->remove_error = os_error(EACCES);
  const auto deleted = run(store->delete_marker_if("api", binary_marker("api")));
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().to_string(),
            fmt::format("File system error at '{}': Failed to delete marker file: Permission denied (os error 13)",
                        record("api").string()));
  EXPECT_TRUE(fs::exists(record("api")));
}

}  // namespace
}  // namespace corvane::reconciler::testing
