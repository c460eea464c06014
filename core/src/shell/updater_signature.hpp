// Minisign signatures of update packages: the public key as the build stores it, the signature file the
// feed carries, and the check of both the package and the trusted comment (Ed25519, libsodium).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nolvex::shell {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// The build's setting: standard Base64 (padded or not) of the minisign public-key text, a comment line
// ("untrusted comment: ...") and the key line, each ended by a line feed.
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view base64_text);

// The key line alone ("RWQ..."), as minisign prints it.
std::expected<MinisignKey, std::string> parse_minisign_key_line(std::string_view line);

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the file; "Ed": the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over the signature and the trusted comment
};

// The four lines of a .minisig file: untrusted comment, signature, "trusted comment: ...", global signature.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Checks the signature of the data and that of the trusted comment; answers the trusted comment. Nothing
// signed by another key passes, whatever it claims.
std::expected<std::string, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& signature,
                                                        std::string_view data);

// Standard Base64 with its padding, or without it when `padded` is false; nothing for any other text.
std::expected<std::string, std::string> decode_base64(std::string_view text, bool padded = true);

}  // namespace nolvex::shell
