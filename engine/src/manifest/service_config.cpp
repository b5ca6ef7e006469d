/*
 * Reads and writes the part of a service that depends on its type. read_service_config finds the
 * tag, then read_binary or read_static fills default settings from the remaining members, so
 * optional keys that are left out keep their defaults. Writing adds the tag and the entries of the
 * type in use to an object the caller has opened. The order of kTypeWords, of ServiceType and of
 * the alternatives in ServiceConfig::settings must agree, because an index into one is used for
 * the others.
 */
#include "manifest/service_config.hpp"

#include <array>

namespace corvane::manifest {

namespace {

constexpr std::array<std::string_view, 2> kTypeWords{"binary", "static"};

// Both types have a "port" key, and these enums are unscoped in one namespace, so the enumerators
// need distinct names.
enum BinaryField : std::size_t { BinaryPort, BinaryPath, Env, Args };
constexpr std::array<std::string_view, 4> kBinaryFields{"port", "binary", "env", "args"};

enum StaticField : std::size_t { StaticPort, RootPath, IndexFile, SpaMode, RuntimeConfig };
constexpr std::array<std::string_view, 5> kStaticFields{"port", "root_path", "index_file", "spa_mode",
                                                        "runtime_config"};

using document::ReadResult;
using document::Value;

// Buffered values are read as the document typed them: a YAML plain 8080 is no text here.
constexpr document::ReadMode kTyped = document::ReadMode::Typed;

ReadResult<ServiceConfig> read_binary(const detail::Buffered& members, document::Position record) {
  BinaryConfig out;
  detail::VariantFields fields(kBinaryFields, record);
  auto read = fields.read(members, [&](std::size_t field, const Value& v) -> ReadResult<void> {
    switch (field) {
      // The 16-bit target limits the value to 65535. Zero still reads here and is refused only by
      // Service::validate.
      case BinaryPort: return document::assign(out.port, document::read_optional(v, document::read_integer<std::uint16_t>));
      case BinaryPath:
        // A value that counts as absent leaves the path unset, as if the key were missing, instead
        // of going on to read_string.
        if (document::is_absent(v)) return {};
        return document::assign(out.binary, document::read_string(v, kTyped));
      case Env: return document::assign(out.env, document::read_string_map(v, kTyped));
      default: return document::assign(out.args, document::read_string_list(v, kTyped));
    }
  });
  if (!read) return document::read_failure(std::move(read.error()));
  return out;
}

ReadResult<ServiceConfig> read_static(const detail::Buffered& members, document::Position record) {
  StaticConfig out;
  detail::VariantFields fields(kStaticFields, record);
  auto read = fields.read(members, [&](std::size_t field, const Value& v) -> ReadResult<void> {
    switch (field) {
      case StaticPort: return document::assign(out.port, document::read_integer<std::uint16_t>(v));
      case RootPath: return document::assign(out.root_path, document::read_string(v, kTyped));
      case IndexFile: return document::assign(out.index_file, document::read_string(v, kTyped));
      case SpaMode: return document::assign(out.spa_mode, document::read_bool(v));
      default: return document::assign(out.runtime_config, document::read_string_map(v, kTyped));
    }
  });
  if (!read) return document::read_failure(std::move(read.error()));
  // Asks whether the key was met rather than looking at the value: out.port starts at 0, so a port
  // left out could not be told from one written as 0.
  if (!fields.seen(StaticPort)) return document::read_failure(fields.missing(StaticPort));
  return out;
}

}  // namespace

std::string_view to_string(ServiceType type) { return kTypeWords[static_cast<std::size_t>(type)]; }

std::ostream& operator<<(std::ostream& out, ServiceType type) { return out << to_string(type); }

ReadResult<ServiceConfig> read_service_config(const detail::Buffered& members, document::Position record) {
  // The type must be known before the other members are read, since the same key can follow
  // different rules: "port" is optional for binary and required for static.
  auto tagged = detail::read_tag(members, "type", kTypeWords, record);
  if (!tagged) return document::read_failure(std::move(tagged.error()));
  // The index into kTypeWords: 0 is "binary", and whatever else read_tag accepts is read as
  // static, so a third word would need its own branch.
  if (tagged->variant == 0) return read_binary(tagged->fields, record);
  return read_static(tagged->fields, record);
}

void write_service_config_entries(document::JsonWriter& out, const ServiceConfig& config) {
  out.key("type").string(to_string(config.type()));
  if (const BinaryConfig* binary = config.as_binary()) {
    // Unset port and path are left out, whereas env and args are written even when empty.
    if (binary->port) out.key("port").unsigned_integer(*binary->port);
    if (binary->binary) out.key("binary").string(*binary->binary);
    out.key("env");
    detail::write_string_map(out, binary->env);
    out.key("args");
    detail::write_string_list(out, binary->args);
  } else if (const StaticConfig* static_config = config.as_static()) {
    // Written in every case, because read_static fails without it.
    out.key("port").unsigned_integer(static_config->port);
    out.key("root_path").string(static_config->root_path);
    out.key("index_file").string(static_config->index_file);
    out.key("spa_mode").boolean(static_config->spa_mode);
    out.key("runtime_config");
    detail::write_string_map(out, static_config->runtime_config);
  }
}

}  // namespace corvane::manifest
