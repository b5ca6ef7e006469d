#pragma once
// Incremental SHA-256 (OpenSSL's EVP interface) and its lower-case hexadecimal text.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::base {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  Sha256& update(std::string_view bytes);
  // Ends the computation; the object must not be updated afterwards.
  Digest finish();

  static Digest of(std::string_view bytes);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

std::string to_hex(const Sha256::Digest& digest);

}  // namespace corvane::base
