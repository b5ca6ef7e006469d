#pragma once
// Minisign signatures, verified with libsodium: the public key as the updater is configured with it
// (the base64 text of a whole minisign public-key file) and the signature file's text.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace app_lib::updater {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

enum class SignatureAlgorithm {
  legacy,   // "Ed": Ed25519 over the message itself
  hashed,   // "ED": Ed25519 over the message's BLAKE2b-512 digest
};

struct MinisignSignature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::hashed;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// `encoded`: base64 of the key file ("untrusted comment: ...\n<base64 of Ed, key id, key>\n").
tl::expected<MinisignPublicKey, std::string> parse_public_key(std::string_view encoded);
// The four lines of a .minisig file.
tl::expected<MinisignSignature, std::string> parse_signature(std::string_view text);

// Checks the key id, the signature over the file's bytes (read in pieces for "ED"; "Ed" needs the
// whole file, at most `max_bytes`) and the global signature over signature and trusted comment.
tl::expected<void, std::string> verify_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                            const std::filesystem::path& file, std::uint64_t max_bytes);

}  // namespace app_lib::updater
