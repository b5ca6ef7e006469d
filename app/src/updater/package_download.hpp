#pragma once
// Blocking HTTP GETs for the updater (feed and package), http and https only, each bounded in size.
// Run them on the blocking pool.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace app_lib::updater {

struct TransferLimits {
  std::uint64_t max_bytes = 0;
  std::chrono::seconds connect_timeout{30};
  // The transfer fails when it moves less than a byte per second for this long.
  std::chrono::seconds stall_timeout{60};
  // The whole transfer; zero: no bound beyond the stall rule.
  std::chrono::seconds total_timeout{0};
};

// Called for every piece received: its length and the total length when the answer announced one.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// A 2xx body as text; 204 gives std::nullopt.
tl::expected<std::optional<std::string>, std::string> fetch_text(const std::string& url, const TransferLimits& limits);

// Writes the body to `target` (created, not replaced). A body that stops short of its announced
// length, or grows past the limit, fails.
tl::expected<void, std::string> download_file(const std::string& url, const std::filesystem::path& target,
                                              const TransferLimits& limits, const ChunkCallback& on_chunk);

}  // namespace app_lib::updater
