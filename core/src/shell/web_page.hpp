// Which URLs are the application's own pages.
#pragma once

#include <string>
#include <string_view>

namespace nolvex::shell {

inline constexpr const char* kScheme = "nolvex";
inline constexpr std::string_view kOrigin = "nolvex://localhost";

// WebKit's switch to the C library's heap, which the program sets for its own web process only (main.cpp).
inline constexpr const char* kWebHeapSwitch = "Malloc";

// True for "nolvex://localhost" itself and anything below it ("/", "?" or "#" next); false for other hosts,
// ports, user parts and schemes.
inline bool is_own_page_uri(std::string_view uri) {
  if (!uri.starts_with(kOrigin)) return false;
  std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// The page the window shows when its web process has ended twice in a row: a notice that stored work is safe,
// with a button that loads the page again.
inline constexpr std::string_view kStoppedPage = "page-stopped";

// The URL that loads a page of the embedded front end; "index.html" is the root.
inline std::string page_uri(std::string_view page) {
  if (page.empty() || page == "index.html") return std::string(kOrigin) + "/";
  return std::string(kOrigin) + "/" + std::string(page);
}

}  // namespace nolvex::shell
