// Which health results may wait in memory, over which instance they are shown, and when they are
// taken out for their save.

#include "reconciler/reconciler/health_backlog.hpp"

#include <gtest/gtest.h>

namespace corvane::reconciler::reconciler {
namespace {

using namespace std::chrono_literals;

const HealthBacklog::TimePoint held_t0 = HealthBacklog::TimePoint(1000h);
const base::UtcTime held_started = base::UtcTime::from_system(std::chrono::system_clock::time_point(1700000000s));

ServiceStatus held_status(std::uint32_t pid, HealthInfo health) {
  ServiceStatus status;
  status.pid = pid;
  status.started_at = held_started;
  status.health = std::move(health);
  return status;
}

HealthInfo held_health(HealthStatus verdict, std::uint32_t failures, std::chrono::seconds checked_at) {
  const base::UtcTime at = *held_started.plus(checked_at);
  return HealthInfo{std::move(verdict), failures, at, *at.plus(10s)};
}

ServiceInstance held_instance(const std::string& name, ServiceStatus status) {
  ServiceInstance instance;
  instance.service.name = name;
  instance.status = std::move(status);
  return instance;
}

TEST(HealthBacklog, OnlyAResultThatChangesNothingButItsTimesWaits) {
  const HealthInfo recorded = held_health(HealthStatus::unhealthy("refused"), 2, 0s);
  struct Case {
    const char* what;
    HealthInfo result;
    bool waits;
  };
  const Case cases[] = {
      {"same verdict, reason and count", held_health(HealthStatus::unhealthy("refused"), 2, 10s), true},
      {"another reason", held_health(HealthStatus::unhealthy("timed out"), 2, 10s), false},
      {"another count", held_health(HealthStatus::unhealthy("refused"), 3, 10s), false},
      {"another verdict", held_health(HealthStatus::healthy(), 0, 10s), false},
  };
  for (const Case& each : cases) {
    HealthBacklog backlog;
    EXPECT_EQ(backlog.keep("api", held_status(7, recorded), each.result, held_t0), each.waits) << each.what;
    ServiceInstance shown = held_instance("api", held_status(7, recorded));
    backlog.apply(shown);
    EXPECT_EQ(shown.status.health, each.waits ? each.result : recorded) << each.what;
  }
}

TEST(HealthBacklog, AWaitingResultIsShownOnlyOverItsOwnInstanceAndGoesWithAChange) {
  HealthBacklog backlog;
  const HealthInfo recorded = held_health(HealthStatus::healthy(), 0, 0s);
  const HealthInfo later = held_health(HealthStatus::healthy(), 0, 10s);
  ASSERT_TRUE(backlog.keep("api", held_status(7, recorded), later, held_t0));

  ServiceInstance successor = held_instance("api", held_status(8, recorded));
  backlog.apply(successor);
  EXPECT_EQ(successor.status.health, recorded) << "another pid";
  ServiceInstance other = held_instance("web", held_status(7, recorded));
  backlog.apply(other);
  EXPECT_EQ(other.status.health, recorded) << "another service";

  // A changed result is the caller's to save; nothing older may be laid over it afterwards.
  EXPECT_FALSE(backlog.keep("api", held_status(7, later), held_health(HealthStatus::unhealthy("x"), 1, 20s), held_t0 + 20s));
  ServiceInstance same = held_instance("api", held_status(7, recorded));
  backlog.apply(same);
  EXPECT_EQ(same.status.health, recorded);
  EXPECT_TRUE(backlog.take_all().empty());
}

TEST(HealthBacklog, ResultsWaitNoLongerThanTheHoldAndAreTakenOutByAge) {
  HealthBacklog backlog(60s);
  const HealthInfo recorded = held_health(HealthStatus::healthy(), 0, 0s);
  ASSERT_TRUE(backlog.keep("api", held_status(7, recorded), held_health(HealthStatus::healthy(), 0, 10s), held_t0));
  ASSERT_TRUE(backlog.keep("api", held_status(7, recorded), held_health(HealthStatus::healthy(), 0, 50s), held_t0 + 40s));
  ASSERT_TRUE(backlog.keep("web", held_status(9, recorded), held_health(HealthStatus::healthy(), 0, 30s), held_t0 + 20s));
  EXPECT_FALSE(backlog.keep("api", held_status(7, recorded), held_health(HealthStatus::healthy(), 0, 70s), held_t0 + 60s))
      << "the first held result of api has waited the hold";

  ASSERT_TRUE(backlog.keep("api", held_status(7, recorded), held_health(HealthStatus::healthy(), 0, 80s), held_t0 + 70s));
  const auto taken = backlog.take_older_than(40s, held_t0 + 70s);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].service_name, "web");
  EXPECT_EQ(taken[0].checked.pid, 9u);
  EXPECT_EQ(taken[0].health.last_check, *held_started.plus(30s));

  const auto rest = backlog.take_all();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].health.last_check, *held_started.plus(80s));
  EXPECT_TRUE(backlog.take_all().empty());
}

// A result whose save failed is not lost: it waits again, shown over its instance and due for the
// next flush, unless a newer result of its instance or one of another instance waits by then.
TEST(HealthBacklog, AResultWhoseSaveFailedWaitsAgainDueAtTheNextFlush) {
  HealthBacklog backlog(60s);
  const HealthInfo recorded = held_health(HealthStatus::healthy(), 0, 0s);
  const HealthInfo changed = held_health(HealthStatus::unhealthy("refused"), 1, 10s);
  backlog.retry({"api", held_status(7, recorded), changed}, held_t0);
  ServiceInstance shown = held_instance("api", held_status(7, recorded));
  backlog.apply(shown);
  EXPECT_EQ(shown.status.health, changed);
  auto taken = backlog.take_older_than(55s, held_t0);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].health, changed);

  // Failed again while a newer result of the same instance came to wait: the newer one stays, due.
  const HealthInfo newer = held_health(HealthStatus::unhealthy("refused"), 1, 20s);
  ASSERT_TRUE(backlog.keep("api", held_status(7, changed), newer, held_t0 + 20s));
  backlog.retry(std::move(taken[0]), held_t0 + 20s);
  taken = backlog.take_older_than(55s, held_t0 + 20s);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].health, newer);

  // A successor's result waiting: the failed one of the instance before it is dropped.
  ASSERT_TRUE(backlog.keep("api", held_status(8, recorded), held_health(HealthStatus::healthy(), 0, 30s), held_t0 + 30s));
  backlog.retry(std::move(taken[0]), held_t0 + 30s);
  const auto rest = backlog.take_all();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].checked.pid, 8u);
}

}  // namespace
}  // namespace corvane::reconciler::reconciler
