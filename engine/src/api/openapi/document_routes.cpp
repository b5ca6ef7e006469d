#include "api/openapi/document_routes.hpp"

#include <memory>
#include <string>

#include "api/models/json_answer.hpp"
#include "api/openapi/docs_page.hpp"
#include "document/json_writer.hpp"

namespace corvane::api::openapi {

http::Handler openapi_json_handler(const document::Value& document) {
  // The document has no inputs, so every build gives the same bytes; building them costs many
  // times what sending them does (engine/bench/openapi_doc.sh), so they are built once, here.
  auto json = std::make_shared<const std::string>(document::write_json(document));
  return [json](http::Request&) -> boost::asio::awaitable<http::Response> {
    http::Response response = models::json_answer(200, *json);
    co_return response;
  };
}

http::Handler docs_page_handler(const document::Value& document) {
  auto page = std::make_shared<const std::string>(render_docs_page(document));
  return [page](http::Request&) -> boost::asio::awaitable<http::Response> {
    http::Response response = http::Response::text(200, "text/html; charset=utf-8", *page);
    co_return response;
  };
}

}  // namespace corvane::api::openapi
