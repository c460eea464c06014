#include "base/loopback_url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nolvex {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// A host the URL rules read as an IPv4 address: its last label is a decimal or 0x-hexadecimal number.
bool ends_in_a_number(std::string_view host) {
  const auto parts = split_dots(host);
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2))
      if (!is_hex_digit(c)) return false;
    return true;
  }
  return false;
}

// One part of an IPv4 host: decimal, 0x-hexadecimal or 0-octal. Values beyond 32 bits are capped, which
// the caller refuses anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t n = 0;
  for (char c : part) {
    unsigned digit;
    if (is_ascii_digit(c))
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    if (digit >= radix) return std::nullopt;
    n = n * radix + digit;
    if (n > 0xFFFFFFFFull) n = 0x100000000ull;
  }
  return n;
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  const auto parts = split_dots(host);
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const std::size_t free_bytes = 5 - numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * free_bytes))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// The host of an absolute http(s) URL, lower-cased, or nothing when the text is not such a URL or is one
// of the forms left out on purpose (user info, backslashes, escapes or non-ASCII in the authority,
// bracketed IPv6, a host ending in a dot): every parser the address may later meet must agree on the host
// it names, and they do not agree on a trailing dot (the URL rules drop it from an IPv4 address, libcurl
// keeps it, and a resolver may look the name up elsewhere).
std::optional<std::string> http_url_host(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return std::nullopt;
  }

  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(url[0])) return std::nullopt;
  std::string scheme;
  for (char c : url.substr(0, colon)) scheme += ascii_lower(c);
  if (scheme != "http" && scheme != "https") return std::nullopt;

  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const std::size_t end = rest.find_first_of("/?#\\");
  if (end != std::string_view::npos && rest[end] == '\\') return std::nullopt;
  const std::string_view authority = rest.substr(0, end);

  std::string_view host = authority;
  const std::size_t port_colon = authority.find(':');
  if (port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    const std::string_view port = authority.substr(port_colon + 1);
    std::uint32_t value = 0;
    for (char c : port) {
      if (!is_ascii_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return std::nullopt;
    }
  }
  if (host.empty() || host.back() == '.') return std::nullopt;

  std::string lowered;
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return std::nullopt;
    switch (c) {
      case ' ': case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
      case '[': case '\\': case ']': case '^': case '|':
        return std::nullopt;
      default:
        lowered += ascii_lower(c);
    }
  }
  if (ends_in_a_number(lowered)) {
    auto address = parse_ipv4(lowered);
    if (!address) return std::nullopt;
    return std::to_string(*address >> 24) + '.' + std::to_string((*address >> 16) & 0xFF) + '.' +
           std::to_string((*address >> 8) & 0xFF) + '.' + std::to_string(*address & 0xFF);
  }
  return lowered;
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  const auto host = http_url_host(url);
  return host && (*host == "localhost" || *host == "127.0.0.1" || *host == "0.0.0.0");
}

}  // namespace nolvex
