/*
 * Parses minisign keys and signatures into fixed-size arrays and checks a package against them
 * with libsodium. The parsers split their text with lines_of, decode the Base64 lines and require
 * an exact byte count before copying fields out, so the copies stay inside the decoded data.
 * verify_minisign takes both parsed results and stops at the first of three mismatches: key id,
 * package signature, trusted comment. Failures come back as message text in std::unexpected.
 */
#include "shell/updater_signature.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace nolvex::shell {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure. The static
  // runs it once even with several threads, and a failure is remembered for the rest of the
  // process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Lines without their line feed (and a carriage return before it); a final line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    // An unterminated last line ends the loop here: "a\nb" gives two lines, while "a\n" gives one
    // because nothing is left after its line feed.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// minisign shows a key id as the hexadecimal of its little-endian number.
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Walks from the last byte to the first, so the id bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += digits[*it >> 4];
    out += digits[*it & 0xf];
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text, bool padded) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  // Four characters carry three bytes; the extra three leave room for an unpadded tail. Six
  // characters get 6 / 4 * 3 + 3 = 6 bytes and need 4.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const int variant = padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  // Without an end pointer, any character left undecoded fails the whole text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, variant) != 0)
    return std::unexpected(std::string("not Base64"));
  out.resize(length);
  return out;
}

std::expected<MinisignKey, std::string> parse_minisign_key_line(std::string_view line) {
  auto bytes = decode_base64(line);
  // 42 bytes are the two-letter algorithm, the 8-byte key id and the 32-byte public key, hence the
  // offsets 2 and 10 below.
  if (!bytes || bytes->size() != 42) return std::unexpected(std::string("the public key line is not a minisign key"));
  if (bytes->compare(0, 2, "Ed") != 0) return std::unexpected(std::string("the public key is not an Ed25519 key"));
  MinisignKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.public_key.data(), bytes->data() + 10, 32);
  return key;
}

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view base64_text) {
  auto text = decode_base64(base64_text, true);
  // Each libsodium variant refuses the other's padding, so accepting both forms takes two
  // attempts.
  if (!text) text = decode_base64(base64_text, false);
  if (!text) return std::unexpected(std::string("the public key setting is not Base64"));
  auto lines = lines_of(*text);
  // lines_of gives the same list with or without a final line feed, so a key text cut off before
  // it has to be caught separately.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix) || !text->ends_with('\n'))
    return std::unexpected(std::string("the public key setting is not a two-line minisign public key"));
  return parse_minisign_key_line(lines[1]);
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text) {
  const std::string bad = "the signature is not a minisign signature";
  auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(bad);

  MinisignSignature sig;
  auto main = decode_base64(lines[1]);
  // 74 bytes: algorithm 2, key id 8, signature 64.
  if (!main || main->size() != 74) return std::unexpected(bad);
  if (main->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (main->compare(0, 2, "Ed") != 0) {
    return std::unexpected(std::string("the signature uses an algorithm other than Ed25519"));
  }
  std::memcpy(sig.key_id.data(), main->data() + 2, 8);
  std::memcpy(sig.signature.data(), main->data() + 10, 64);

  // Kept without its prefix, since the global signature covers only the text after "trusted
  // comment: ".
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(bad);
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::expected<std::string, std::string> verify_minisign(const MinisignKey& key, const MinisignSignature& sig,
                                                        std::string_view data) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  // The id is only a label inside the signature; comparing it first gives a clearer message than a
  // failed signature check would.
  if (sig.key_id != key.key_id)
    return std::unexpected("the package is signed with another key (" + key_id_text(sig.key_id) + ", expected " +
                           key_id_text(key.key_id) + ")");

  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_size = data.size();
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  // The signature then covers the 64-byte hash instead of the data, so message and size are
  // switched to the hash before the check.
  if (sig.prehashed) {
    crypto_generichash(hash.data(), hash.size(), message, message_size, nullptr, 0);
    message = hash.data();
    message_size = hash.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message, message_size, key.public_key.data()) != 0)
    return std::unexpected(std::string("the package does not match its signature"));

  // The signed message is the 64 raw signature bytes followed directly by the comment. This ties
  // the comment to this one signature: a comment taken from another signature file fails.
  std::string global(sig.signature.begin(), sig.signature.end());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.public_key.data()) != 0)
    return std::unexpected(std::string("the signature's trusted comment does not match its signature"));
  return sig.trusted_comment;
}

}  // namespace nolvex::shell
