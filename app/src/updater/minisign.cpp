/*
 * Parses minisign public keys and signature files and checks a package against them with
 * libsodium. The parsers check every length before copying bytes into fixed-size arrays, so
 * verify_file works on complete structures. verify_file compares the key ids, reads the package
 * once, checks the signature over it and last the global signature over the trusted comment. Each
 * failure comes back as a text, and success means that all of these checks passed.
 */
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/unique_fd.hpp"

namespace app_lib::updater {

namespace {

using Failure = tl::unexpected<std::string>;

// No end pointer is passed, so libsodium rejects text with anything left over behind the base64
// instead of stopping there. This variant expects the standard alphabet with padding.
tl::expected<std::vector<unsigned char>, std::string> decode_base64(std::string_view text) {
  // Decoded data is shorter than its base64 text, so this size suffices; the real length is set
  // afterwards.
  std::vector<unsigned char> bytes(text.size());
  std::size_t length = 0;
  if (::sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
    return Failure("not valid base64");
  }
  bytes.resize(length);
  return bytes;
}

// The returned views point into the given text, which must outlive them. A final line feed adds no
// empty line: "a\nb\n" gives two lines. A carriage return before the line feed is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ready() {
  // sodium_init returns 0 the first time and 1 when the library was already initialised; only a
  // negative value is a failure. The static runs it once, also with several threads.
  static const bool initialised = ::sodium_init() >= 0;
  return initialised;
}

}  // namespace

tl::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view encoded) {
  // There are two layers of base64: the outer one wraps the whole key file, the inner one is that
  // file's second line.
  auto file = decode_base64(encoded);
  if (!file) return Failure("the public key is " + file.error());
  const std::string text(file->begin(), file->end());
  const auto lines = lines_of(text);
  if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0) {
    return Failure("the public key is not a minisign public-key file");
  }
  auto key = decode_base64(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size is tested
  // first, so the indexing and the copies below stay in range.
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return Failure("the public key is not an Ed25519 minisign key");
  }
  MinisignPublicKey out;
  std::memcpy(out.key_id.data(), key->data() + 2, 8);
  std::memcpy(out.key.data(), key->data() + 10, 32);
  return out;
}

tl::expected<MinisignSignature, std::string> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0) {
    return Failure("the signature is not a minisign signature file");
  }
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines[2].rfind(kTrusted, 0) != 0) return Failure("the signature has no trusted comment");
  auto signature = decode_base64(lines[1]);
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (!signature || signature->size() != 74) return Failure("the signature line is malformed");
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return Failure("the global signature line is malformed");
  MinisignSignature out;
  const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
  if (algorithm == "ED") {
    out.algorithm = SignatureAlgorithm::hashed;
  } else if (algorithm == "Ed") {
    out.algorithm = SignatureAlgorithm::legacy;
  } else {
    return Failure("the signature uses an unknown algorithm");
  }
  std::memcpy(out.key_id.data(), signature->data() + 2, 8);
  std::memcpy(out.signature.data(), signature->data() + 10, 64);
  // Stored without its prefix, because the global signature covers only the text behind it.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

tl::expected<void, std::string> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                            const std::filesystem::path& file, std::uint64_t max_bytes) {
  if (!ready()) return Failure("libsodium could not be initialised");
  // The id merely gives a clearer message for a wrong key. Neither signature covers it, so the
  // proof lies in the checks below.
  if (signature.key_id != key.key_id) return Failure("the package was signed with a different key");

  corvane::base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Failure(fmt::format("cannot read the package: {}", std::strerror(errno)));
  crypto_generichash_state hash;
  ::crypto_generichash_init(&hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> whole;
  std::vector<unsigned char> buffer(64 * 1024);
  std::uint64_t total = 0;
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure(fmt::format("cannot read the package: {}", std::strerror(errno)));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Tested before the piece is kept, so the legacy form holds at most max_bytes in memory. A
    // file of exactly max_bytes passes.
    if (total > max_bytes) return Failure("the package is larger than the size limit");
    if (signature.algorithm == SignatureAlgorithm::hashed) {
      ::crypto_generichash_update(&hash, buffer.data(), static_cast<std::size_t>(n));
    } else {
      whole.insert(whole.end(), buffer.begin(), buffer.begin() + n);
    }
  }

  int verified = -1;
  if (signature.algorithm == SignatureAlgorithm::hashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    ::crypto_generichash_final(&hash, digest.data(), digest.size());
    // The hashed form signs the 64-byte digest, not the file, which is why the file need not be
    // held in memory.
    verified = ::crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verified = ::crypto_sign_verify_detached(signature.signature.data(), whole.data(), whole.size(), key.key.data());
  }
  if (verified != 0) return Failure("the package's signature does not verify");

  // The global signature is made over the 64 signature bytes followed directly by the trusted
  // comment. This ties the comment to this very signature, so a comment taken from another one
  // fails.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (::crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) != 0) {
    return Failure("the signature's trusted comment does not verify");
  }
  return {};
}

}  // namespace app_lib::updater
