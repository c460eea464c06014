/*
 * Builds the grant that build_app_context resolves against the framework's permissions at startup;
 * an error there ends the program before the window loop runs.
 */
#include "app/capability.hpp"

#include "app/app_context.hpp"
#include "nolvex_build_config.hpp"

namespace nolvex::app {

std::string authorization_url_pattern() { return std::string(build::kOAuthAuthorizationEndpoint) + "*"; }

shell::acl::Capability main_window_capability() {
  shell::acl::Capability cap;
  cap.identifier = "main-window";
  cap.description = "What the application's own pages in the main window may call";
  cap.local = true;
  // build_app_context labels the window with this same constant, so grant and window stay matched
  // if it changes.
  cap.windows = {std::string(kMainWindowLabel)};
  cap.permissions = {
      {.permission = "core:default"},
      {.permission = "oauth:allow-start"},
      {.permission = "oauth:allow-cancel"},
      {.permission = "opener:allow-open-url", .scope_allow = {{{"url", authorization_url_pattern()}}}},
      {.permission = "process:allow-restart"},
      {.permission = "updater:default"},
  };
  return cap;
}

}  // namespace nolvex::app
