#include "base/uuid.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace corvane::base {

namespace {

// getrandom only fails before the kernel's pool is ready (with GRND_NONBLOCK, which is not used)
// or on kernels without it. The fallback still gives distinct values within this process.
void fill_random(UuidBytes& bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled == bytes.size()) return;

  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t unique = counter.fetch_add(1, std::memory_order_relaxed);
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::memcpy(bytes.data(), &now, sizeof now);
  std::memcpy(bytes.data() + sizeof now, &unique, sizeof unique);
}

}  // namespace

UuidBytes make_uuid_v4(UuidBytes random) {
  random[6] = static_cast<std::uint8_t>((random[6] & 0x0f) | 0x40);
  random[8] = static_cast<std::uint8_t>((random[8] & 0x3f) | 0x80);
  return random;
}

std::string uuid_text(const UuidBytes& uuid) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(digits[uuid[i] >> 4]);
    text.push_back(digits[uuid[i] & 0x0f]);
  }
  return text;
}

std::string random_uuid_v4() {
  UuidBytes bytes{};
  fill_random(bytes);
  return uuid_text(make_uuid_v4(bytes));
}

}  // namespace corvane::base
