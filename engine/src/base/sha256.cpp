#include "base/sha256.hpp"

#include <cstdlib>

#include <openssl/evp.h>

namespace corvane::base {

struct Sha256::Context {
  struct Free {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

namespace {

// Fetched once: EVP_sha256() makes every digest look the algorithm up again in OpenSSL's provider
// tables, which is most of a short digest's work and of the library's code it touches each cycle.
const EVP_MD* sha256_method() {
  struct Free {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
  };
  static const std::unique_ptr<EVP_MD, Free> fetched(EVP_MD_fetch(nullptr, "SHA2-256", nullptr));
  return fetched.get();
}

}  // namespace

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  // SHA-256 is always available in libcrypto; failing here means the library is unusable.
  const EVP_MD* method = sha256_method();
  if (!context_->ctx || method == nullptr || EVP_DigestInit_ex(context_->ctx.get(), method, nullptr) != 1) std::abort();
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Sha256& Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size());
  return *this;
}

Sha256::Digest Sha256::finish() {
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->ctx.get(), digest.data(), &length);
  return digest;
}

Sha256::Digest Sha256::of(std::string_view bytes) {
  // One context per thread, initialised afresh for each digest: a short digest would otherwise
  // spend more on making and freeing its context than on hashing.
  thread_local const std::unique_ptr<EVP_MD_CTX, Context::Free> reused{EVP_MD_CTX_new()};
  const EVP_MD* method = sha256_method();
  Digest digest{};
  unsigned int length = 0;
  if (!reused || method == nullptr || EVP_DigestInit_ex(reused.get(), method, nullptr) != 1 ||
      EVP_DigestUpdate(reused.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(reused.get(), digest.data(), &length) != 1) {
    std::abort();
  }
  return digest;
}

std::string to_hex(const Sha256::Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace corvane::base
