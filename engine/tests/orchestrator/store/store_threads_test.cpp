/*
 * Runs appends, listings and override writes from four threads at once, each through its own copy
 * of the fixture's store, then checks for failures and the final length of the history.
 */
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "orchestrator/store/store_fixture.hpp"

namespace corvane::orchestrator::store::testing {
namespace {

// Copies of one store share its connection; callers on many threads must never see a failure
// from each other's transactions.
TEST_F(EngineStoreTest, CopiesUsedFromManyThreadsStayConsistent) {
  constexpr int threads = 4;
  constexpr int appends = 15;
  std::vector<std::thread> workers;
  std::vector<std::string> failures(threads);
  for (int t = 0; t < threads; ++t) {
    // The copy is made here in the starting thread. A worker writes only to its own element of
    // failures, which is never resized, so the strings need no lock.
    workers.emplace_back([copy = *store, t, &failures] {
      for (int i = 0; i < appends; ++i) {
        auto appended = copy.append_manifest(sample_manifest(fmt::format("{}-{:02}", t, i)));
        auto listed = copy.list_manifests();
        auto overrides = copy.set_service_overrides(manifest::ServiceOverrides{});
        if (!appended || !listed || !overrides) {
          failures[t] = !appended ? appended.error().to_string() : !listed ? listed.error().to_string() : "overrides";
          return;
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  // Of the 4 * 15 = 60 appended manifests the history keeps 10, so the cleanup after inserts must
  // also hold under contention.
  EXPECT_EQ(store->list_manifests().value().size(), 10u);
}

}  // namespace
}  // namespace corvane::orchestrator::store::testing
