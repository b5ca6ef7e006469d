/*
 * Checks the read side of the reconciler: looking up one service, listing them and counting them
 * by state. A view is put together from the manifest, the stored records and the set of running
 * downloads. A record gives a running instance; without one, a manifest service shows as
 * downloading or stopped. Records that the manifest does not name still appear, as orphans. The
 * last tests cover the reconciliation times and the rule that a manifest's key names the service.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "log/capture_sink.hpp"
#include "reconciler/reconciler/reconciler_fixture.hpp"

namespace corvane::reconciler::reconciler::testing {
namespace {

class ServiceViewsTest : public ReconcilerFixture {
 public:
  std::optional<ServiceInstance> get(const std::string& name) { return block_on(reconciler().get_service(name)); }
  ReconcilerStatus status() { return block_on(reconciler().get_status()); }

  static std::vector<std::string> names(const std::vector<ServiceInstance>& instances) {
    std::vector<std::string> found;
    for (const ServiceInstance& instance : instances) found.push_back(instance.service.name);
    return found;
  }
};

TEST_F(ServiceViewsTest, SyntheticInstancesCarryOnlyTheDefinitionAndItsPort) {
  const ServiceInstance binary = Reconciler::create_stopped_instance(binary_service("api", 8080));
  EXPECT_EQ(binary.service, binary_service("api", 8080));
  EXPECT_EQ(binary.status, (ServiceStatus{ServiceState::Stopped, std::nullopt, 8080}));
  // The port in the status comes from the definition, so a service defined without one has no port
  // here either.
  EXPECT_EQ(Reconciler::create_stopped_instance(binary_service("cli")).status.port, std::nullopt);
  const ServiceInstance web = Reconciler::create_downloading_instance(static_service("web", 3000));
  EXPECT_EQ(web.status, (ServiceStatus{ServiceState::Downloading, std::nullopt, 3000}));
}

TEST_F(ServiceViewsTest, LooksUpManifestServicesRecordsAndNothingElse) {
  const manifest::Service api = binary_service("api", 8080);
  manifest::Service web = static_service("web", 3000);
  set_manifest(manifest_of({api, web}));

  EXPECT_EQ(get("api"), Reconciler::create_stopped_instance(api));
  // The download mark alone changes the view from stopped to downloading; there is still no record
  // for api.
  set_downloading("api");
  EXPECT_EQ(get("api"), Reconciler::create_downloading_instance(api));

  // A record gives a running instance with the manifest's definition.
  save(record_of(web));
  // The whole definition is compared below, so it has to be the manifest's own and not one rebuilt
  // from the record.
  auto found = get("web");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->service, web);
  EXPECT_EQ(found->status.state, ServiceState::Running);

  // Only a record knows it: the definition rebuilt from the record.
  save(record_of(binary_service("orphan", 9000)));
  found = get("orphan");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->service.name, "orphan");
  EXPECT_EQ(found->status.state, ServiceState::Running);

  EXPECT_EQ(get("ghost"), std::nullopt);
}

TEST_F(ServiceViewsTest, ListsManifestServicesThenOrphans) {
  const manifest::Service api = binary_service("api", 8080);
  const manifest::Service db = binary_service("db", 5432);
  const manifest::Service web = static_service("web", 3000);
  save(record_of(web));
  save(record_of(binary_service("zombie", 9000)));
  save(record_of(binary_service("old", 9001)));

  // Without a manifest: every record as converted.
  EXPECT_EQ(names(block_on(reconciler().list_services())), (std::vector<std::string>{"old", "web", "zombie"}));

  set_manifest(manifest_of({api, db, web}));
  set_downloading("db");
  const std::vector<ServiceInstance> listed = block_on(reconciler().list_services());
  // Each group is in name order, but the groups are not merged: old comes after web because it is
  // an orphan. The records were saved as web, zombie, old, so the order of saving does not show.
  ASSERT_EQ(names(listed), (std::vector<std::string>{"api", "db", "web", "old", "zombie"}));
  EXPECT_EQ(listed[0], Reconciler::create_stopped_instance(api));
  EXPECT_EQ(listed[1], Reconciler::create_downloading_instance(db));
  EXPECT_EQ(listed[2].service, web);
  EXPECT_EQ(listed[2].status.state, ServiceState::Running);
}

TEST_F(ServiceViewsTest, StatusWithoutManifestOrRecordsIsAllZero) {
  const ReconcilerStatus empty = status();
  EXPECT_EQ(empty, ReconcilerStatus{});
}

// Three services (one running, one downloading, one stopped by the user) and one record the
// manifest does not name.
TEST_F(ServiceViewsTest, StatusCountsByState) {
  const manifest::Service running = binary_service("running", 8080);
  set_manifest(manifest_of({running, binary_service("fetching"), binary_service("stopped")}, "2.1"));
  save(record_of(running));
  save(record_of(binary_service("extra", 9000)));
  set_downloading("fetching");
  mark_stopped_by_user("stopped");

  // The total of 4 is the three manifest services plus the orphan extra, and extra also counts as
  // running, which makes 2 with the service called running.
  const ReconcilerStatus counted = status();
  EXPECT_EQ(counted.services_total, 4u);
  EXPECT_EQ(counted.services_running, 2u);
  // The downloading service is counted as starting, which is why services_downloading belongs to
  // the sum that must be 0.
  EXPECT_EQ(counted.services_starting, 1u);
  EXPECT_EQ(counted.services_stopped, 1u);
  EXPECT_EQ(counted.services_failed + counted.services_downloading + counted.services_initializing +
                counted.services_not_supported,
            0u);
  EXPECT_EQ(counted.manifest_version, "2.1");
  // This is the reconciler's own state and does not follow from the counts: it is Stopped although
  // two services run.
  EXPECT_EQ(counted.status, ReconcilerStatusEnum::Stopped);
  EXPECT_EQ(counted.last_reconciliation_at, std::nullopt);
  EXPECT_EQ(counted.next_reconciliation_at, std::nullopt);
}

TEST_F(ServiceViewsTest, NextReconciliationIsOneIntervalAfterTheLast) {
  config::ReconcilerConfig config = make_config();
  config.reconcile_interval = "1.5s";
  auto built = build(config);
  ASSERT_TRUE(built);
  // The interval is part of the configuration a reconciler is built with, so the fixture's
  // instance is replaced. This has to come before state() is used below, so that the time is
  // written into the new instance.
  reconciler_.emplace(std::move(*built));
  const base::UtcTime last = at("2025-06-01T10:00:00Z");
  block_on([](ReconcilerState& state, base::UtcTime last) -> boost::asio::awaitable<void> {
    // The write lock is held until the coroutine ends, so the value is set under it. One interval
    // of 1.5 s after 10:00:00 then gives 10:00:01.5.
    auto hold = co_await state.last_reconciliation.lock.write();
    state.last_reconciliation.value = last;
  }(state(), last));
  const ReconcilerStatus timed = status();
  EXPECT_EQ(timed.last_reconciliation_at, last);
  EXPECT_EQ(timed.next_reconciliation_at, at("2025-06-01T10:00:01.5Z"));
}

TEST_F(ServiceViewsTest, TheLastSuccessfulReconciliationIsKeptOnItsOwn) {
  EXPECT_EQ(block_on(reconciler().last_successful_reconciliation()), std::nullopt);
  block_on(reconciler().set_last_successful_reconciliation(at("2025-06-01T10:00:00Z")));
  EXPECT_EQ(block_on(reconciler().last_successful_reconciliation()), at("2025-06-01T10:00:00Z"));
  // The two times are stored apart: setting the successful one does not make the status report a
  // last reconciliation.
  EXPECT_EQ(status().last_reconciliation_at, std::nullopt);
}

// The key is the service's identity, whatever name the definition carries.
TEST_F(ServiceViewsTest, ASetManifestNamesEveryServiceByItsKey) {
  log::CaptureSink capture;
  // The key web and the definition's name frontend differ on purpose; setting the manifest must
  // overwrite the name with the key.
  manifest::Manifest manifest = manifest_of({});
  manifest.services.emplace("web", binary_service("frontend", 3000));
  set_manifest(manifest);
  EXPECT_TRUE(capture.contains(log::Level::Info, "Setting new manifest with 1 services"));
  auto stored = block_on(reconciler().get_manifest());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->services.at("web").name, "web");

  // So the decision looks up the record under the key and finds the running instance's record.
  const manifest::Service& desired = stored->services.at("web");
  // The record is written under the corrected name. Had the definition kept frontend, record and
  // key would not meet, and the running instance would seem to have no record.
  save(record_of(desired));
  ServiceInstance instance = Reconciler::create_stopped_instance(desired);
  instance.status.state = ServiceState::Running;
  // Puts the next health check an hour ahead, so that no check is due and the expected answer is
  // to do nothing.
  instance.status.health.next_check = clock_.now_utc().plus(std::chrono::hours(1));
  EXPECT_EQ(block_on(reconciler().determine_action(desired, instance, *stored)), ReconcileAction::nothing());
  EXPECT_EQ(get("web")->service.name, "web");
}

}  // namespace
}  // namespace corvane::reconciler::reconciler::testing
