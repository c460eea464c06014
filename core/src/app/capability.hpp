// What the page in window "main" may call of the framework's and the plugins' own commands. The application's
// commands need no grant from its own pages; remote pages get nothing.
#pragma once

#include "shell/acl.hpp"

#include <string>

namespace nolvex::app {

// The URL opener's one allowed address pattern: the authorization endpoint with any query string.
std::string authorization_url_pattern();

// The one capability: the framework's core defaults, starting and cancelling the loopback OAuth listener,
// opening the authorization endpoint, restarting the process, and the self-updater's defaults.
shell::acl::Capability main_window_capability();

}  // namespace nolvex::app
