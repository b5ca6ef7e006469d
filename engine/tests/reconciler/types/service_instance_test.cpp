/*
 * Checks that a service instance is written as one flat JSON object: the members of its definition
 * first, then a single status member at the end. The expected text is joined from the separate
 * writers for the definition and the status, so it follows changes in either.
 */
#include "reconciler/types/service_instance.hpp"

#include <string>

#include <gtest/gtest.h>

#include "reconciler/sample_markers.hpp"
#include "document/json_reader.hpp"

namespace corvane::reconciler {
namespace {

TEST(ServiceInstance, WritesTheDefinitionsMembersThenItsStatus) {
  manifest::Service service;
  service.name = "web";
  service.label = "Web";
  service.source = "https://example.org/web.tar.gz";
  service.config = manifest::StaticConfig{3000, "/app", "index.html", true, {{"API_URL", "http://localhost:8080"}}};
  const ServiceInstance instance{service, ServiceStatus::from_marker(corvane::reconciler::testing::static_marker("web"))};

  document::JsonWriter definition;
  manifest::write_service(definition, service);
  document::JsonWriter status;
  ASSERT_TRUE(write_service_status(status, instance.status));
  document::JsonWriter written;
  ASSERT_TRUE(write_service_instance(written, instance));

  std::string expected = definition.text();
  // Removes the closing brace so that the status can join the same object: {"name":"web"} becomes
  // {"name":"web" and then takes ,"status":...}.
  expected.pop_back();
  expected += ",\"status\":" + status.text() + "}";
  EXPECT_EQ(written.text(), expected);
  EXPECT_TRUE(written.text().starts_with(R"({"name":"web","label":"Web",)"));
  const document::Value body = document::read_json(written.text()).value();
  std::size_t status_keys = 0;
  // Adds one for each matching key, so a definition that wrote its own status member would give 2.
  for (const document::Member& member : body.members()) status_keys += member.key.text() == "status";
  EXPECT_EQ(status_keys, 1u);
  EXPECT_EQ(body.members().back().key.text(), "status");
}

TEST(ServiceInstance, InvalidLogPathFailsTheWholeBody) {
  ServiceInstance instance;
  // The byte 0xfe is invalid in UTF-8, and the error from the nested status must reach the caller
  // unchanged.
  instance.status.stdout_path = std::filesystem::path(std::string("/logs/\xfe"));
  document::JsonWriter out;
  EXPECT_EQ(write_service_instance(out, instance).error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace corvane::reconciler
