/*
 * Answers the web view's requests for front-end files from an AssetSource. A request path is
 * percent-decoded, turned into a few candidate keys, and the first key the source knows supplies
 * the body. The content type comes from the key that was found, not from the URL, and the bytes
 * are examined only when the extension does not settle it. For keys ending in ".html" the
 * configured policy is copied and extended with that page's hashes. Nothing is kept between calls.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace nolvex::shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Compares whole space-separated tokens, so 'sha256-ab' is not taken as present because
// 'sha256-abc' is.
bool has_source(std::string_view sources, std::string_view source) {
  std::size_t pos = 0;
  while (pos < sources.size()) {
    std::size_t end = sources.find(' ', pos);
    if (end == std::string_view::npos) end = sources.size();
    if (sources.substr(pos, end - pos) == source) return true;
    pos = end + 1;
  }
  return false;
}

void add_sources(ContentSecurityPolicy& policy, std::string_view directive, std::vector<std::string_view> sources) {
  auto it = std::find_if(policy.begin(), policy.end(), [&](const auto& d) { return d.first == directive; });
  if (it == policy.end()) {
    policy.emplace_back(std::string(directive), std::string());
    // emplace_back may have moved the elements, so the iterator is taken again.
    it = policy.end() - 1;
  }
  for (std::string_view s : sources) {
    if (has_source(it->second, s)) continue;
    if (!it->second.empty()) it->second += ' ';
    it->second += s;
  }
}

// Valid UTF-8 without NUL bytes reads as text.
bool looks_like_text(std::string_view body) {
  std::size_t i = 0;
  while (i < body.size()) {
    unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == 0) return false;
    // The lead byte gives the number of continuation bytes: 0xE2 >> 4 is 0xe, so two follow. 9
    // marks a byte that cannot start a character. An empty body never gets here and counts as
    // text.
    std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xe ? 2 : (c >> 3) == 0x1e ? 3 : 9;
    if (extra == 9 || i + extra >= body.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(body[i + k]) >> 6) != 0x2) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string percent_decode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    int hi, lo;
    if (path[i] == '%' && i + 2 < path.size() && (hi = hex_value(path[i + 1])) >= 0 &&
        (lo = hex_value(path[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits just used, so the output is not decoded again: "%2541" becomes "%41",
      // not "A".
      i += 2;
    } else {
      out += path[i];
    }
  }
  return out;
}

std::string page_policy(const ContentSecurityPolicy& policy, const std::vector<CspHash>& hashes) {
  ContentSecurityPolicy p = policy;
  std::vector<std::string_view> script{"'self'"}, style;
  for (const auto& h : hashes) (h.kind == CspHashKind::script ? script : style).push_back(h.source);
  add_sources(p, "script-src", script);
  // Added only when there are style hashes: a new "style-src" would replace "default-src" for
  // styles.
  if (!style.empty()) add_sources(p, "style-src", style);
  std::string out;
  for (const auto& [name, sources] : p) {
    if (!out.empty()) out += "; ";
    out += name;
    if (!sources.empty()) out += ' ' + sources;
  }
  return out;
}

std::string content_type_for(std::string_view key, std::string_view body) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {"html", "text/html"},        {"htm", "text/html"},         {"js", "text/javascript"},
      {"mjs", "text/javascript"},   {"css", "text/css"},          {"json", "application/json"},
      {"map", "application/json"},  {"woff2", "font/woff2"},      {"woff", "font/woff"},
      {"ttf", "font/ttf"},          {"otf", "font/otf"},          {"svg", "image/svg+xml"},
      {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},         {"webp", "image/webp"},       {"ico", "image/x-icon"},
      {"wasm", "application/wasm"}, {"txt", "text/plain"},        {"xml", "application/xml"},
      {"webmanifest", "application/manifest+json"},
  }};
  // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension.
  std::string_view name = key.substr(key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext;
    // The cast matters because tolower is undefined for negative char values.
    for (char c : name.substr(dot + 1)) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, type] : kTypes)
      if (e == ext) return std::string(type);
  }
  return looks_like_text(body) ? "text/plain" : "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetSource& assets, const ContentSecurityPolicy& policy,
                                       std::string_view url_path) {
  std::string path = percent_decode(url_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // "/about" tries "/about", "/about.html", "/about/index.html" and then "/index.html"; the order
  // decides which file wins when several exist.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& name : candidates) {
    std::string key = "/" + name;
    auto body = assets.get(key);
    if (!body) continue;
    ServedAsset served{key, std::move(*body), {}, std::nullopt};
    // Reads served.body because body has already been moved from.
    served.content_type = content_type_for(key, served.body);
    if (ends_with(key, ".html")) served.csp = page_policy(policy, assets.csp_hashes(key));
    return served;
  }
  return std::nullopt;
}

}  // namespace nolvex::shell
