/*
 * Checks that the API document reaches clients unchanged in two ways, as plain JSON and embedded
 * in the HTML page. Both answers are compared with the same write_json text, the page's copy after
 * embedded_json() has cut it out. A separate test renders a description full of markup without
 * going through the router.
 */
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_fixture.hpp"
#include "api/openapi/api_doc.hpp"
#include "api/openapi/docs_page.hpp"
#include "api/openapi/json_build.hpp"
#include "document/json_writer.hpp"

namespace corvane::api::testing {
namespace {

using ApiDocumentRoutes = ApiFixture;

// Cuts at the first closing script tag after the opening one, where a browser ends the element
// too, so text that closed it early would come back truncated. Without the opening tag the result
// is empty and fails the comparisons.
std::string embedded_json(const std::string& page) {
  const std::string open = R"(<script id="api-reference" type="application/json">)";
  const std::size_t start = page.find(open);
  if (start == std::string::npos) return {};
  const std::size_t from = start + open.size();
  return page.substr(from, page.find("</script>", from) - from);
}

TEST_F(ApiDocumentRoutes, PublishTheDocumentAsJsonAndAsThePage) {
  const std::string expected = document::write_json(openapi::ApiDoc::openapi());

  const Answer json = call("GET", "/api/openapi.json");
  EXPECT_EQ(json.status, 200u);
  EXPECT_EQ(json.headers.get("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(json.body, expected);

  const Answer page = call("GET", "/api/docs");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.headers.get("Content-Type").value_or(""), "text/html; charset=utf-8");
  // A placeholder still in the page would mean the document was not inserted.
  EXPECT_EQ(page.body.find("$spec"), std::string::npos);
  EXPECT_EQ(embedded_json(page.body), expected);
  EXPECT_NE(page.body.find("<title>Scalar</title>"), std::string::npos);
  EXPECT_NE(page.body.find(std::string(openapi::viewer_script_integrity)), std::string::npos);

  // The router answers HEAD with the GET route's status and headers; the connection drops the body.
  const Answer head = call("HEAD", "/api/docs");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.headers.get("Content-Type"), page.headers.get("Content-Type"));
  EXPECT_EQ(call("POST", "/api/docs").status, 405u);
}

TEST(ApiDocsPage, EmbeddedTextCannotCloseTheScriptNorBeReplacedAgain) {
  using openapi::object;
  using openapi::text;
  // Holds both risky things at once: a closing script tag and the page's own placeholder.
  const document::Value document = object({{"description", text("</script><img src=x> $spec")}});

  const std::string page = openapi::render_docs_page(document);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("</script><"), std::string::npos);
  const std::string json = embedded_json(page);
  EXPECT_NE(json.find("$spec"), std::string::npos);  // inserted text is not searched again
  // The original text must come back from parsing, so the bracket absent from the page was written
  // as a JSON escape, not removed.
  EXPECT_EQ(nlohmann::json::parse(json)["description"], "</script><img src=x> $spec");
}

}  // namespace
}  // namespace corvane::api::testing
