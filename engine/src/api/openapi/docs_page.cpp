/*
 * Renders the reference page by splicing the escaped JSON of the document into a fixed HTML
 * template. The template is put together first, with the viewer's address and hash, and only then
 * searched for the placeholder.
 */
#include "api/openapi/docs_page.hpp"

#include "document/json_writer.hpp"

namespace corvane::api::openapi {

namespace {

constexpr std::string_view placeholder = "$spec";

std::string page_template() {
  std::string page =
      "<!doctype html>\n"
      "<html>\n"
      "  <head>\n"
      "    <title>Scalar</title>\n"
      "    <meta charset=\"utf-8\" />\n"
      "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
      "  </head>\n"
      "  <body>\n"
      "    <script id=\"api-reference\" type=\"application/json\">$spec</script>\n"
      "    <script src=\"";
  page += viewer_script_url;
  page += "\" integrity=\"";
  page += viewer_script_integrity;
  page +=
      "\" crossorigin=\"anonymous\"></script>\n"
      "  </body>\n"
      "</html>\n";
  return page;
}

}  // namespace

std::string script_safe_json(const document::Value& document) {
  const std::string json = document::write_json(document);
  std::string safe;
  // Each "<" grows by five bytes. For 6400 bytes of JSON this sets aside 100 more, enough for 20
  // of them; beyond that the string just reallocates.
  safe.reserve(json.size() + json.size() / 64);
  for (char c : json) {
    if (c == '<') {
      safe += "\\u003c";
    } else {
      safe += c;
    }
  }
  return safe;
}

std::string render_docs_page(const document::Value& document) {
  const std::string json = script_safe_json(document);
  const std::string source = page_template();
  // One pass over the template: text inside the inserted JSON is never searched again.
  std::string page;
  // `from` marks the start of the template text not yet copied; the append after the loop adds the
  // tail, or the whole template if no placeholder is found.
  std::size_t from = 0;
  for (std::size_t at = source.find(placeholder); at != std::string::npos; at = source.find(placeholder, from)) {
    page.append(source, from, at - from);
    page += json;
    from = at + placeholder.size();
  }
  page.append(source, from);
  return page;
}

}  // namespace corvane::api::openapi
