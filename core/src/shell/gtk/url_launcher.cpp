// Opening a URL in the desktop's default handler for its scheme.
#include "shell/opener.hpp"

#include <gio/gio.h>

namespace nolvex::shell {

UrlLauncher system_url_launcher() {
  return [](const std::string& url) -> std::expected<void, std::string> {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    std::string text = error ? error->message : "cannot open " + url;
    g_clear_error(&error);
    return std::unexpected(text);
  };
}

}  // namespace nolvex::shell
