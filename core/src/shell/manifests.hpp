// The permission manifests that come with the framework ("core" and its "core:*" parts) and with each plugin
// the application can be built with ("dialog", "log", "oauth", "opener", "process", "updater").
#pragma once

#include "shell/acl.hpp"

#include <memory>
#include <string_view>

namespace nolvex::shell {

// The framework's query of its own version ("plugin:app|" + this).
inline constexpr std::string_view kShellVersionCommand = "shell_version";

// Built once from constant tables; every command has an "allow-" and a "deny-" permission (underscores
// written as hyphens), and each manifest's default set names the commands it grants by default.
std::shared_ptr<const acl::PermissionData> framework_permissions();

}  // namespace nolvex::shell
