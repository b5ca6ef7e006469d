#pragma once
// Follows the header lines libcurl reports for one GET: informational heads and followed redirects
// come first, then the final answer's head. libcurl gives no such signal of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::downloader {

class ResponseHead {
 public:
  // Takes one header line (CRLF included); true when it ended the final answer's head.
  bool take_line(std::string_view line);

  bool final_received() const { return final_received_; }
  std::uint16_t status() const { return status_; }
  const std::optional<std::string>& content_type() const { return content_type_; }

 private:
  std::uint16_t status_ = 0;
  bool has_location_ = false;
  bool final_received_ = false;
  std::optional<std::string> content_type_;
};

}  // namespace corvane::downloader
