/*
 * Cuts an address at "://", at the first slash after it and at the last colon before that slash,
 * and stops at the first piece that fails, with an error quoting the whole input.
 */
#include "shell/context.hpp"

#include <charconv>

namespace nolvex::shell {

std::expected<Url, std::string> parse_url(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return std::unexpected("invalid URL \"" + std::string(text) + "\": " + std::string(why));
  };
  Url u;
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return bad("no scheme");
  for (char c : text.substr(0, colon))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.'))
      return bad("bad scheme");
  u.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 3);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    std::string_view port = authority.substr(c + 1);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops quietly at a non-digit, so "80a" is caught by the end check; the range
    // check must precede the narrowing cast.
    if (port.empty() || ec != std::errc() || p != port.data() + port.size() || value > 65535) return bad("bad port");
    u.port = static_cast<std::uint16_t>(value);
    authority = authority.substr(0, c);
  }
  if (authority.empty()) return bad("no host");
  for (char c : authority)
    if (c == '@' || c == ' ' || c == '?' || c == '#') return bad("bad host");
  u.host = std::string(authority);
  return u;
}

}  // namespace nolvex::shell
