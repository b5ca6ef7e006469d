/*
 * Hashes the configured key once, when the layer is built, and each well-formed header value as
 * its request arrives, then compares the digests. The layer and key_matches share matches_digest,
 * so both accept exactly the same values.
 */
#include "api/auth/auth_middleware.hpp"

#include <openssl/crypto.h>

#include <algorithm>

#include "base/sha256.hpp"

namespace corvane::api::auth {

namespace {

bool is_key_text(std::string_view text) {
  // Bytes from 0x80 up fail whether char is signed (below 0x20) or unsigned (above 0x7e).
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// Digests have one length, so comparing them reveals neither the key's bytes nor its length.
bool matches_digest(std::optional<std::string_view> presented, const base::Sha256::Digest& expected) {
  // An absent header must return here, before the optional is dereferenced for hashing.
  if (!presented || !is_key_text(*presented)) return false;
  const base::Sha256::Digest digest = base::Sha256::of(*presented);
  return CRYPTO_memcmp(digest.data(), expected.data(), digest.size()) == 0;
}

struct ApiKeyCheck {
  base::Sha256::Digest expected;

  boost::asio::awaitable<http::Response> operator()(http::Request& request, http::Next next) const {
    // Returning before `next` keeps the handlers behind this layer from running.
    if (!matches_digest(request.headers.get(api_key_header), expected)) co_return http::Response::empty(401);
    co_return co_await next(request);
  }
};

}  // namespace

bool key_matches(std::optional<std::string_view> presented, std::string_view expected) {
  return matches_digest(presented, base::Sha256::of(expected));
}

http::Layer auth_middleware(std::string_view api_key) { return ApiKeyCheck{base::Sha256::of(api_key)}; }

}  // namespace corvane::api::auth
