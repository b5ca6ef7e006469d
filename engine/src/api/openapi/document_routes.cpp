#include "api/openapi/document_routes.hpp"

#include <memory>
#include <string>

#include "api/models/json_answer.hpp"
#include "api/openapi/api_doc.hpp"
#include "api/openapi/docs_page.hpp"
#include "utils/document/json_writer.hpp"

namespace corvane::api::openapi {

http::Handler openapi_json_handler() {
  return [](http::Request&) -> boost::asio::awaitable<http::Response> {
    http::Response response = models::json_answer(200, utils::document::write_json(ApiDoc::openapi()));
    co_return response;
  };
}

http::Handler docs_page_handler() {
  auto page = std::make_shared<const std::string>(render_docs_page(ApiDoc::openapi()));
  return [page](http::Request&) -> boost::asio::awaitable<http::Response> {
    http::Response response = http::Response::text(200, "text/html; charset=utf-8", *page);
    co_return response;
  };
}

}  // namespace corvane::api::openapi
