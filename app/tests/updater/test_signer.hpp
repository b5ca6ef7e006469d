/*
 * Creates an Ed25519 key pair with libsodium and writes keys and signatures as minisign text.
 * `sign` is the short way; it chains `sign_parts`, which computes the signatures, and `file_text`,
 * which lays them out. A test that needs a damaged signature calls the two itself and changes a
 * part in between.
 */
#pragma once
// Makes minisign keys and signatures in the test, for the legacy "Ed" form and for corruptions that
// the minisign tool would never write.

#include <array>
#include <string>
#include <string_view>

#include <sodium.h>

namespace app_services_test {

inline std::string base64_of(std::string_view bytes) {
  // The length libsodium gives includes room for a terminating NUL, which is cut off again below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  ::sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

class TestSigningKey {
 public:
  // `key_id` lets a test make a different key that claims another key's id.
  explicit TestSigningKey(std::string key_id = "") {
    // A negative result is the failure; a repeated call returns 1, so several keys can be made in
    // one process.
    if (::sodium_init() < 0) std::abort();
    ::crypto_sign_keypair(public_key_.data(), secret_key_.data());
    // A given id is used as it is and should be 8 bytes, the length the key and signature layouts
    // need.
    if (key_id.empty()) {
      key_id.resize(8);
      ::randombytes_buf(key_id.data(), key_id.size());
    }
    key_id_ = key_id;
  }

  const std::string& key_id() const { return key_id_; }

  // The updater's configured form: base64 of the whole public-key file.
  std::string public_key_setting() const {
    // The inner value is 2 + 8 + 32 = 42 bytes: algorithm, key id, public key. It is encoded, put
    // under the comment line, and the whole text is encoded once more.
    const std::string key = "Ed" + key_id_ + std::string(reinterpret_cast<const char*>(public_key_.data()), 32);
    return base64_of("untrusted comment: minisign public key\n" + base64_of(key) + "\n");
  }

  // Kept as raw bytes, not base64, so that a single part can be replaced before `file_text`
  // encodes it.
  struct Parts {
    std::string algorithm;  // "ED" or "Ed"
    std::string signature;  // 64 bytes over the (hashed) message
    std::string trusted_comment;
    std::string global_signature;
  };

  Parts sign_parts(std::string_view message, bool legacy, std::string trusted_comment) const {
    Parts parts;
    parts.algorithm = legacy ? "Ed" : "ED";
    std::string signed_bytes(message);
    // The default form signs the 64-byte BLAKE2b hash of the message, the legacy form the message
    // itself.
    if (!legacy) {
      std::array<unsigned char, 64> digest{};
      ::crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                           message.size(), nullptr, 0);
      signed_bytes.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    parts.signature = detached(signed_bytes);
    parts.trusted_comment = std::move(trusted_comment);
    // Covers the signature and the trusted comment together, so changing either one afterwards
    // makes this second signature fail.
    parts.global_signature = detached(parts.signature + parts.trusted_comment);
    return parts;
  }

  // Encodes whatever the parts hold without checking them. The first encoded block is 2 + 8 + 64 =
  // 74 bytes, the second the bare 64-byte global signature.
  std::string file_text(const Parts& parts) const {
    return "untrusted comment: signature from test key\n" + base64_of(parts.algorithm + key_id_ + parts.signature) +
           "\ntrusted comment: " + parts.trusted_comment + "\n" + base64_of(parts.global_signature) + "\n";
  }

  std::string sign(std::string_view message, bool legacy, std::string trusted_comment = "timestamp:1 file:x") const {
    return file_text(sign_parts(message, legacy, std::move(trusted_comment)));
  }

 private:
  std::string detached(std::string_view bytes) const {
    std::array<unsigned char, 64> signature{};
    ::crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size(), secret_key_.data());
    return std::string(reinterpret_cast<const char*>(signature.data()), signature.size());
  }

  std::array<unsigned char, 32> public_key_{};
  std::array<unsigned char, 64> secret_key_{};
  std::string key_id_;
};

}  // namespace app_services_test
