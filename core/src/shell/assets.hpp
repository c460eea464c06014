// Serving the embedded front end to the web view: the path rules, the policy header of pages and the content
// types. Free of any window-system type, so the rules are tested without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nolvex::shell {

enum class CspHashKind { script, style };

// One hash source in policy form, e.g. 'sha256-...'.
struct CspHash {
  CspHashKind kind;
  std::string source;
};

// Where the front end's files come from: the build-time table in the program.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The file for the exact, case-sensitive key ("/" + relative path), or nothing.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  // The hashes to admit on the page with this key: those of every page, then the page's own.
  virtual std::vector<CspHash> csp_hashes(std::string_view page_key) const = 0;
};

// Directive name and its space-separated sources, in the order they are written into the header.
using ContentSecurityPolicy = std::vector<std::pair<std::string, std::string>>;

struct ServedAsset {
  std::string key;
  std::string body;
  std::string content_type;
  std::optional<std::string> csp;  // only for pages
};

// Percent-decodes a URL path; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view path);

// The policy header of a page: the configured directives, with "'self'" and the script hashes under
// "script-src" (added when missing) and style hashes under "style-src".
std::string page_policy(const ContentSecurityPolicy& policy, const std::vector<CspHash>& hashes);

// Bare MIME type from the key's extension; for an unknown extension, text or binary from the bytes.
std::string content_type_for(std::string_view key, std::string_view body);

// What answers a request for the URL path (still percent-encoded): the path itself, then with ".html", then
// with "/index.html", and last the page "index.html", so client-side routes load the page. Nothing only when
// even the page is missing.
std::optional<ServedAsset> serve_asset(const AssetSource& assets, const ContentSecurityPolicy& policy,
                                       std::string_view url_path);

}  // namespace nolvex::shell
