// Opening a URL in the desktop's default handler for its scheme.
#include "shell/opener.hpp"
#include "shell/web_page.hpp"

#include <gio/gio.h>

namespace nolvex::shell {

UrlLauncher system_url_launcher() {
  return [](const std::string& url) -> std::expected<void, std::string> {
    GError* error = nullptr;
    // The web engine's allocator switch is for our own web process, not for a browser we open.
    GAppLaunchContext* context = g_app_launch_context_new();
    g_app_launch_context_unsetenv(context, kWebHeapSwitch);
    const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
    g_object_unref(context);
    if (launched) return {};
    std::string text = error ? error->message : "cannot open " + url;
    g_clear_error(&error);
    return std::unexpected(text);
  };
}

}  // namespace nolvex::shell
