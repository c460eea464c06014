/*
 * Decodes text four characters at a time into up to three bytes, refusing the whole input at the
 * first bad group, so a caller never gets a partly decoded result.
 */
#include "commands/base64.hpp"

#include <array>
#include <cstdint>

namespace nolvex::commands {
namespace {

constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}();

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    int padding = 0;
    // Only the last group may be padded; any other '=' looks up as -1 and is refused.
    if (last) padding = (text[at + 3] == '=') + (text[at + 3] == '=' && text[at + 2] == '=');
    std::uint32_t group = 0;
    for (int i = 0; i < 4; ++i) {
      std::int8_t v = 0;
      if (i < 4 - padding) {
        v = kValues[static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)])];
        if (v < 0) return std::nullopt;
      }
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    // A canonical encoder leaves the bits after the last whole byte at zero.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
    // For "TWE=" the group is 0x4D6100 with padding 1: bytes 4D and 61 are written, the zero third
    // one is not.
    out += static_cast<char>(group >> 16);
    if (padding < 2) out += static_cast<char>(group >> 8 & 0xFF);
    if (padding < 1) out += static_cast<char>(group & 0xFF);
  }
  return out;
}

}  // namespace nolvex::commands
