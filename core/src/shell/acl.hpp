// Which built-in commands a page may call: the permission manifests of the framework and its plugins, the
// capabilities an application declares for its windows, the tables they resolve to, and the access decision
// taken for every call. Built-in commands are named "plugin:" + plugin + "|" + command.
#pragma once

#include "json/json.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::shell::acl {

// Scope values are JSON-like: boolean, number, text, list, or map from text to value.
using ScopeValue = json::Value;

struct Permission {
  std::vector<std::string> allow{};  // command names, without the "plugin:...|" part
  std::vector<std::string> deny{};
  std::vector<ScopeValue> scope_allow{};
  std::vector<ScopeValue> scope_deny{};
};

// A named list of permission identifiers; a member may name another manifest's entry as "manifest:identifier".
struct PermissionSet {
  std::string description;
  std::vector<std::string> members;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
};

// Manifest name ("core:window", "opener") -> manifest.
using PermissionData = std::map<std::string, Manifest>;

// One grant of a capability: "manifest:identifier" (a permission or a set; "default" is the default set),
// optionally with scope values of its own.
struct Grant {
  std::string permission;
  std::vector<ScopeValue> scope_allow{};
  std::vector<ScopeValue> scope_deny{};
};

struct Capability {
  std::string identifier;
  std::string description;
  bool local = true;                     // granted to the application's own pages
  std::vector<std::string> remote_urls;  // URL patterns of remote pages it is granted to
  std::vector<std::string> windows;      // window-label patterns
  std::vector<std::string> webviews;     // web-view-label patterns
  std::vector<Grant> permissions;
};

struct ExecutionContext {
  bool local = true;
  std::string remote_pattern;  // for a remote context: the URL pattern the page's URL must match
  bool operator==(const ExecutionContext&) const = default;
};

struct ResolvedCommand {
  ExecutionContext context;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::uint32_t> scope_id;
  bool operator==(const ResolvedCommand&) const = default;
};

struct CommandScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  bool operator==(const CommandScope&) const = default;
};

struct ResolvedCapability {
  std::map<std::string, std::vector<ResolvedCommand>> allowed;  // command key -> entries
  std::map<std::string, std::vector<ResolvedCommand>> denied;
  std::map<std::uint32_t, CommandScope> command_scopes;
  std::map<std::string, CommandScope> global_scopes;  // by manifest name
  bool has_app_manifest = false;  // the application declares permissions for its own commands
};

// The command key of a manifest's command: the "core:" prefix is dropped ("core:window" -> "plugin:window|").
std::string command_key(std::string_view manifest, std::string_view command);

// Resolves the capabilities against the manifests. Fails on a grant that names no permission or set.
std::expected<ResolvedCapability, std::string> resolve(const PermissionData& data,
                                                        const std::vector<Capability>& capabilities);

// "*" stands for any run of characters (none included); every other character matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Who calls: the labels of the calling window and web view, and where the page comes from.
struct Caller {
  std::string window;
  std::string webview;
  bool local = false;  // the page is one of the application's own
  std::string url;     // the page's URL
};

// An accepted call: the entries that let it through (a plugin reads its command scope from them).
struct Access {
  std::vector<const ResolvedCommand*> entries;
  // The scope values of every passing entry, allowed and denied, gathered in entry order.
  CommandScope scope;
};

class Authority {
 public:
  explicit Authority(std::shared_ptr<const ResolvedCapability> capability);

  // The access decision for one call. An application command from a local page passes without a lookup
  // (unless the application has a manifest of its own); everything else needs an allowed entry for the
  // exact name and no denied one. Refusal text: "Command {name} not allowed by ACL".
  std::expected<Access, std::string> check(std::string_view name, const Caller& caller) const;

 private:
  bool passes(const ResolvedCommand& entry, const Caller& caller) const;
  std::shared_ptr<const ResolvedCapability> capability_;
};

inline bool is_plugin_command(std::string_view name) { return name.starts_with("plugin:"); }

// "plugin:opener|open_url" -> {"opener", "open_url"}; nothing for an application command or a name without "|".
struct PluginCommandName {
  std::string_view plugin;
  std::string_view command;
};
std::optional<PluginCommandName> split_plugin_command(std::string_view name);

}  // namespace nolvex::shell::acl
