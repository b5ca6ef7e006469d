#pragma once
// Owning wrappers around libyaml's parser and events: the events of one UTF-8 text, one at a time.

#include <string_view>

#include <yaml.h>

#include "document/read_error.hpp"
#include "document/yaml_positions.hpp"

namespace corvane::document {

class YamlEvent {
 public:
  YamlEvent();
  ~YamlEvent();
  YamlEvent(const YamlEvent&) = delete;
  YamlEvent& operator=(const YamlEvent&) = delete;

  const yaml_event_t& get() const { return event_; }

 private:
  friend class YamlEventParser;
  yaml_event_t event_;
};

class YamlEventParser {
 public:
  // Reads `text` in place as UTF-8 whatever its first bytes say; the text must outlive the parser.
  explicit YamlEventParser(std::string_view text);
  ~YamlEventParser();
  YamlEventParser(const YamlEventParser&) = delete;
  YamlEventParser& operator=(const YamlEventParser&) = delete;

  // Replaces `event` with the next event; false once libyaml has failed.
  bool next(YamlEvent& event);

  // libyaml's failure as a reader error: its problem text, where it found the problem.
  ReadError error(YamlPositions& positions) const;

 private:
  yaml_parser_t parser_;
  bool initialized_;
};

}  // namespace corvane::document
