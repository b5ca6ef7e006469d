#pragma once
// Reading manifest records from JSON or YAML text in tests, and printing them as JSON in failures.

#include <ostream>
#include <string>
#include <string_view>

#include "manifest/manifest.hpp"
#include "document/json_reader.hpp"
#include "document/json_writer.hpp"
#include "document/yaml_reader.hpp"

namespace corvane::manifest {

enum class Format { Json, Yaml };

inline std::ostream& operator<<(std::ostream& out, Format format) {
  return out << (format == Format::Json ? "JSON" : "YAML");
}

// Reads `text` in `format` and hands the document to `read` directly, as a record field is read.
template <class Read>
auto read_text(Format format, std::string_view text, Read&& read) -> decltype(read(document::Value{}, document::ReadMode::Direct)) {
  auto value = format == Format::Json ? document::read_json(text) : document::read_yaml(text);
  if (!value) return document::read_failure(std::move(value.error()));
  return read(*value, document::ReadMode::Direct);
}

inline document::ReadResult<Service> read_service_text(Format format, std::string_view text) {
  return read_text(format, text, read_service);
}

// The reader's message without its position, for exact comparison.
template <class T>
std::string failure_message(const document::ReadResult<T>& result) {
  return result ? std::string("(read without error)") : result.error().message;
}

template <class Write, class T>
std::string json_of(Write&& write, const T& record) {
  document::JsonWriter out;
  write(out, record);
  return out.take();
}

inline void PrintTo(const Service& service, std::ostream* out) { *out << json_of(write_service, service); }
inline void PrintTo(const Manifest& manifest, std::ostream* out) { *out << to_json(manifest); }
inline void PrintTo(const ServiceVariant& variant, std::ostream* out) { *out << json_of(write_service_variant, variant); }
inline void PrintTo(const HealthCheckConfig& health_check, std::ostream* out) {
  *out << json_of(write_health_check_config, health_check);
}
inline void PrintTo(const RestartConfig& restart, std::ostream* out) { *out << json_of(write_restart_config, restart); }
inline void PrintTo(const ResourceConfig& resources, std::ostream* out) {
  *out << json_of(write_resource_config, resources);
}

}  // namespace corvane::manifest
