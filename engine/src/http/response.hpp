#pragma once
// One HTTP response: status, header fields and a body held in memory or read from an open file.
// Content-Length and the transfer framing are the connection's business, not the handler's.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "http/content_coding.hpp"
#include "http/headers.hpp"
#include "base/unique_fd.hpp"

namespace corvane::http {

// A byte range of an open file, sent without copying it through the engine where it can be.
struct FileBody {
  std::shared_ptr<const base::UniqueFd> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::variant<std::string, FileBody> body;
  // Set by the compression layer for a file body: the connection encodes it while it streams.
  std::optional<ContentCoding> encode_with;

  std::uint64_t body_size() const noexcept;
  bool has_file_body() const noexcept { return std::holds_alternative<FileBody>(body); }

  static Response empty(unsigned status);
  static Response text(unsigned status, std::string content_type, std::string body);
};

}  // namespace corvane::http
