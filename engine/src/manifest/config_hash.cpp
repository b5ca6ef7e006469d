/*
 * Computes two fingerprints of a service: one over its source alone, and one that also covers the
 * settings of its type. For the second, the helpers append to a single string in a fixed order and
 * SHA-256 runs over the result. A service that is neither static nor binary contributes only its
 * source.
 */
#include "manifest/config_hash.hpp"

#include <iterator>

#include <fmt/format.h>

#include "base/sha256.hpp"

namespace corvane::manifest {

namespace {

constexpr std::size_t kSourceHashDigits = 16;

// std::map<std::string, …> iterates in the byte order the hash needs: std::char_traits<char>
// compares as unsigned char, so upper case comes before lower case and a prefix before its extensions.
void append_entries(std::string& out, const std::map<std::string, std::string>& entries) {
  for (const auto& [key, value] : entries) {
    out += key;
    out += value;
  }
}

void append_static(std::string& out, const StaticConfig& settings) {
  out += "static";
  fmt::format_to(std::back_inserter(out), "{}", settings.port);
  out += settings.root_path;
  out += settings.index_file;
  // The label is part of the hashed bytes, so it must stay even if the setting is renamed.
  out += settings.spa_mode ? "spa_mode:true" : "spa_mode:false";
  append_entries(out, settings.runtime_config);
}

void append_binary(std::string& out, const BinaryConfig& settings) {
  out += "binary";
  // Unset options add no bytes: with port 8080 and no binary, the stream goes from "binary8080"
  // straight on to the env entries.
  if (settings.port) fmt::format_to(std::back_inserter(out), "{}", *settings.port);
  if (settings.binary) out += *settings.binary;
  append_entries(out, settings.env);
  // Arguments keep their given order, unlike the sorted map entries, so reordering them can change
  // the hash.
  for (const std::string& arg : settings.args) out += arg;
}

}  // namespace

std::string runtime_hash_input(const Service& service) {
  std::string out = service.source;
  if (const StaticConfig* settings = service.config.as_static()) {
    append_static(out, *settings);
  } else if (const BinaryConfig* settings = service.config.as_binary()) {
    append_binary(out, *settings);
  }
  return out;
}

std::string Service::calculate_source_hash() const {
  std::string hex = base::to_hex(base::Sha256::of(source));
  // Keeps the first 16 of 64 hex digits, that is 64 of the 256 bits.
  hex.resize(kSourceHashDigits);
  return hex;
}

std::string Service::calculate_runtime_hash() const { return base::to_hex(base::Sha256::of(runtime_hash_input(*this))); }

}  // namespace corvane::manifest
