/*
 * Checks how a stored instance record is turned back into a service definition and status. One
 * path only converts the record; the other adopts a running process and builds on the same result.
 * Fields that the record does not hold must come out as fixed defaults, and a record that fits
 * neither kind must give an error. The last test compares both paths on one record, so a change to
 * the conversion shows up there as well.
 */
#include <fmt/format.h>

#include "reconciler/discovery/discovery_fixture.hpp"

namespace corvane::reconciler::discovery::testing {
namespace {

using log::Level;

using Rebuild = DiscoveryTest;

TEST_F(Rebuild, ABinaryRecordBecomesADefinitionWithFixedDefaults) {
  InstanceMarker marker = corvane::reconciler::testing::binary_marker("api-gateway");
  // The byte 0xff is never valid in UTF-8, which makes this a path that cannot be copied into the
  // definition as it stands.
  marker.process->binary_path = "/cache/bin/ga\xff" "te";
  const auto instance = run(discovery->marker_to_instance(marker));
  ASSERT_TRUE(instance) << instance.error();
  const manifest::Service& service = instance->service;
  EXPECT_EQ(service.name, "api-gateway");
  EXPECT_EQ(service.label, "api-gateway");
  EXPECT_EQ(service.description, std::nullopt);
  EXPECT_EQ(service.source, "recovered");
  EXPECT_EQ(service.resources, manifest::ResourceConfig{});
  EXPECT_EQ(service.health_check, manifest::HealthCheckConfig{});
  EXPECT_EQ(service.restart, manifest::RestartConfig{});
  EXPECT_EQ(service.shutdown_timeout, "5s");
  EXPECT_TRUE(service.depends_on.empty());
  EXPECT_EQ(service.variants, std::nullopt);
  const manifest::BinaryConfig* binary = service.config.as_binary();
  ASSERT_NE(binary, nullptr);
  EXPECT_EQ(binary->port, marker.process->port);
  // The bad byte has become the replacement character U+FFFD, the three bytes ef bf bd; the
  // characters around it are unchanged.
  EXPECT_EQ(binary->binary, "/cache/bin/ga\xef\xbf\xbdte");
  EXPECT_EQ(binary->env, marker.process->env);
  EXPECT_EQ(binary->args, marker.process->args);
  EXPECT_EQ(instance->status, ServiceStatus::from_marker(marker));
  // Plain conversion logs nothing; the adoption lines come from adopt_process.
  EXPECT_TRUE(logs.messages().empty());
}

TEST_F(Rebuild, AStaticRecordTakesItsRootPathAndFixedServing) {
  const InstanceMarker marker = corvane::reconciler::testing::static_marker("web");
  const auto instance = run(discovery->marker_to_instance(marker));
  ASSERT_TRUE(instance);
  const manifest::StaticConfig* content = instance->service.config.as_static();
  ASSERT_NE(content, nullptr);
  // The port comes from the record, while the index file and the serving flags are fixed values.
  EXPECT_EQ(content->port, 3000);
  EXPECT_EQ(content->root_path, "/");
  EXPECT_EQ(content->index_file, "index.html");
  EXPECT_FALSE(content->spa_mode);
  EXPECT_TRUE(content->runtime_config.empty());
}

TEST_F(Rebuild, ARecordWithNeitherPartCannotBeConverted) {
  InstanceMarker marker = corvane::reconciler::testing::binary_marker("odd");
  // The type word is compared with its case, so this record is treated as static although it has a
  // process part, and the error therefore speaks of missing static info.
  marker.service_type = "Binary";  // not binary by its exact type word, and no static part
  const auto instance = run(discovery->marker_to_instance(marker));
  ASSERT_FALSE(instance);
  EXPECT_EQ(instance.error().to_string(), "Service 'odd' error: Static service missing static info");
}

TEST_F(Rebuild, AdoptionDiffersOnlyInSourceAndADueCheck) {
  const auto live = sleeper();
  const InstanceMarker marker = record_of("svc", live->pid());
  const auto converted = run(discovery->marker_to_instance(marker));
  const auto adopted = run(discovery->adopt_process(marker));
  ASSERT_TRUE(converted);
  ASSERT_TRUE(adopted) << adopted.error();
  // The expected service is the converted one with its source emptied, so any other difference
  // between the two paths fails the comparison.
  manifest::Service expected = converted->service;
  expected.source = "";
  EXPECT_EQ(adopted->service, expected);
  EXPECT_EQ(converted->status.health.next_check, std::nullopt);
  // The first health check is due at once, at the time of the manual clock, which does not move
  // during the test.
  EXPECT_EQ(adopted->status.health.next_check, clock.now_utc());
  ServiceStatus status = adopted->status;
  // With the one intended difference removed, the two statuses must be equal in full.
  status.health.next_check.reset();
  EXPECT_EQ(status, converted->status);
  EXPECT_EQ(logs.messages().front(), "Adopting service: svc");
  EXPECT_TRUE(logs.contains(Level::Info, fmt::format("Successfully adopted service 'svc' (PID: Some({}), Port: None)",
                                                     live->pid())));
}

}  // namespace
}  // namespace corvane::reconciler::discovery::testing
