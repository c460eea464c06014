// The URL opener plugin ("opener"): opens URLs that its command scope admits in the system's default handler,
// and catches link clicks in the page that would open a new window, sending them to the same command.
#pragma once

#include "shell/acl.hpp"
#include "shell/app.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nolvex::shell {

// Hands a URL to the system's default handler for its scheme; an error text when that fails.
using UrlLauncher = std::function<std::expected<void, std::string>(const std::string& url)>;

// The desktop's default handler (GIO), never a shell.
UrlLauncher system_url_launcher();

// True when the URL matches an allowed "url" pattern of the scope and no denied one.
bool url_in_scope(const acl::CommandScope& scope, std::string_view url);

// "plugin:opener|open_url" {url, with?}. The page cannot name a program of its own: a call with `with` is
// refused like a URL outside the scope, "Not allowed to open url {url} with {program}".
std::unique_ptr<Plugin> opener_plugin(UrlLauncher launcher);

// The page script: a primary-button click on a link, not handled by the page, without Meta or Alt, whose
// target is "_blank" or that is made with Ctrl or Shift held, to an http, https, mailto or tel URL, opens
// through the opener instead of navigating.
const std::string& link_click_script();

}  // namespace nolvex::shell
