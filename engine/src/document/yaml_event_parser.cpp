/*
 * Hands out libyaml's events one at a time and ties its manual cleanup to object lifetimes. A
 * caller passes the same event to next repeatedly, and each call frees the former contents, so
 * pointers into an event last only until then. Once next returns false, error turns the parser's
 * state into a category, message and position.
 */
#include "document/yaml_event_parser.hpp"

#include <cstring>

namespace corvane::document {

// All zero is libyaml's "no event", which yaml_event_delete accepts; next and the destructor may
// therefore delete an event that was never filled.
YamlEvent::YamlEvent() { std::memset(&event_, 0, sizeof event_); }

YamlEvent::~YamlEvent() { yaml_event_delete(&event_); }

YamlEventParser::YamlEventParser(std::string_view text) : initialized_(yaml_parser_initialize(&parser_) != 0) {
  if (!initialized_) return;
  // libyaml refuses a null input even when it is empty.
  static const unsigned char kEmpty[1] = {0};
  const auto* input = text.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(text.data());
  yaml_parser_set_input_string(&parser_, input, text.size());
  // Without this a UTF-16 byte order mark would switch libyaml to UTF-16.
  yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
}

YamlEventParser::~YamlEventParser() {
  if (initialized_) yaml_parser_delete(&parser_);
}

bool YamlEventParser::next(YamlEvent& event) {
  yaml_event_delete(&event.event_);
  return initialized_ && yaml_parser_parse(&parser_, &event.event_) != 0;
}

ReadError YamlEventParser::error(YamlPositions& positions) const {
  // The initialized_ test comes first because parser_ holds no usable error state if its setup
  // failed.
  if (!initialized_ || parser_.error == YAML_MEMORY_ERROR) {
    return {ReadErrorCategory::Data, "out of memory while parsing YAML", {}};
  }
  const char* problem = parser_.problem != nullptr ? parser_.problem : "invalid YAML";
  if (parser_.error == YAML_READER_ERROR) {
    return {ReadErrorCategory::Syntax, problem, positions.at_offset(parser_.problem_offset)};
  }
  return {ReadErrorCategory::Syntax, problem, positions.at(parser_.problem_mark)};
}

}  // namespace corvane::document
