/*
 * Turns capabilities into tables keyed by full command name and decides calls from those tables.
 * resolve() expands each grant through its sets into single permissions, pools the grant's scope
 * values under one id, and files entries per context and command as allowed or denied.
 * Authority::check() then looks up the called name, lets a denial win, and keeps the allowed
 * entries whose context and labels fit the caller. The scope values of those entries are gathered
 * into the Access it returns.
 */
#include "shell/acl.hpp"

#include <algorithm>
#include <functional>
#include <tuple>

namespace nolvex::shell::acl {
namespace {

// Bounds the recursion in expand(), so sets that name each other end in an error instead of
// recursing without end. A grant starts at depth 0; depth 8 is still expanded and depth 9 fails.
constexpr int kMaxSetDepth = 8;

// The permission pointer leads into the PermissionData given to expand(), which must outlive it.
// The manifest is the one holding the permission, which may differ from the one the grant names,
// and the command key is built from it.
struct Found {
  std::string manifest;
  const Permission* permission;
};

std::string not_allowed(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

// "core:path:default" -> {"core:path", "default"}; the identifier follows the last colon.
std::optional<std::pair<std::string, std::string>> split_reference(std::string_view ref) {
  std::size_t colon = ref.rfind(':');
  // Both sides must be non-empty: "x", ":x" and "x:" all give nothing.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == ref.size()) return std::nullopt;
  return std::pair{std::string(ref.substr(0, colon)), std::string(ref.substr(colon + 1))};
}

// Every permission a reference stands for, sets expanded (members without a manifest name belong to the
// set's own manifest).
std::expected<void, std::string> expand(const PermissionData& data, const std::string& manifest_name,
                                        const std::string& identifier, int depth, std::vector<Found>& out) {
  auto unknown = [&] { return std::unexpected("unknown permission " + manifest_name + ":" + identifier); };
  if (depth > kMaxSetDepth) return std::unexpected("permission sets nested too deeply at " + manifest_name + ":" + identifier);
  auto m = data.find(manifest_name);
  if (m == data.end()) return unknown();
  const Manifest& manifest = m->second;

  const PermissionSet* set = nullptr;
  // The order settles name clashes: "default" always means the default set, and a permission hides
  // a set of the same name.
  if (identifier == "default") {
    if (!manifest.default_set) return unknown();
    set = &*manifest.default_set;
  } else if (auto p = manifest.permissions.find(identifier); p != manifest.permissions.end()) {
    out.push_back({manifest_name, &p->second});
    return {};
  } else if (auto s = manifest.sets.find(identifier); s != manifest.sets.end()) {
    set = &s->second;
  } else {
    return unknown();
  }

  for (const std::string& member : set->members) {
    std::string member_manifest = manifest_name;
    std::string member_id = member;
    if (member.find(':') != std::string::npos) {
      auto split = split_reference(member);
      if (!split) return std::unexpected("malformed permission reference " + member);
      std::tie(member_manifest, member_id) = *split;
    }
    // Repeats are not removed here: a permission reached through two sets is listed twice, and
    // add_entry() later drops the equal command entries.
    if (auto done = expand(data, member_manifest, member_id, depth + 1, out); !done) return done;
  }
  return {};
}

// Equality includes the scope id, so a command granted twice with different scopes keeps both
// entries, and check() can gather both scopes.
void add_entry(std::vector<ResolvedCommand>& entries, ResolvedCommand entry) {
  if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
}

}  // namespace

std::string command_key(std::string_view manifest, std::string_view command) {
  std::string_view plugin = manifest;
  if (plugin.starts_with("core:")) plugin.remove_prefix(5);
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

std::expected<ResolvedCapability, std::string> resolve(const PermissionData& data,
                                                        const std::vector<Capability>& capabilities) {
  ResolvedCapability out;
  // Ids run on across all capabilities, so each names one grant's scope in the whole result.
  std::uint32_t next_scope = 1;

  for (const Capability& cap : capabilities) {
    // A capability that is neither local nor has remote URLs gets no contexts and adds no entries,
    // but its grants are still expanded, so a bad reference in it fails all the same.
    std::vector<ExecutionContext> contexts;
    if (cap.local) contexts.push_back({true, {}});
    for (const auto& url : cap.remote_urls) contexts.push_back({false, url});

    for (const Grant& grant : cap.permissions) {
      auto ref = split_reference(grant.permission);
      if (!ref) return std::unexpected("unknown permission " + grant.permission);
      std::vector<Found> found;
      if (auto done = expand(data, ref->first, ref->second, 0, found); !done) return std::unexpected(done.error());

      CommandScope scope{grant.scope_allow, grant.scope_deny};
      // Values are pooled over the whole grant before any entry is made, so every command of the
      // grant carries the scope values of its sibling permissions too.
      for (const Found& f : found) {
        scope.allow.insert(scope.allow.end(), f.permission->scope_allow.begin(), f.permission->scope_allow.end());
        scope.deny.insert(scope.deny.end(), f.permission->scope_deny.begin(), f.permission->scope_deny.end());
      }
      std::optional<std::uint32_t> scope_id;
      if (!scope.allow.empty() || !scope.deny.empty()) {
        scope_id = next_scope++;
        out.command_scopes.emplace(*scope_id, std::move(scope));
      }

      for (const Found& f : found) {
        for (const auto& context : contexts) {
          ResolvedCommand entry{context, cap.windows, cap.webviews, scope_id};
          for (const auto& command : f.permission->allow) add_entry(out.allowed[command_key(f.manifest, command)], entry);
          for (const auto& command : f.permission->deny) add_entry(out.denied[command_key(f.manifest, command)], entry);
        }
      }
    }
  }
  return out;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy match with backtracking to the last star: linear in practice, never exponential.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star takes one more character and matching restarts behind it. For
      // "*ab" on "aab", 'b' fails against the second 'a', mark goes from 0 to 1, and "ab" then
      // matches to the end.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<PluginCommandName> split_plugin_command(std::string_view name) {
  if (!is_plugin_command(name)) return std::nullopt;
  // Drops the 7 characters of "plugin:". The first bar splits the rest, so "plugin:a|b|c" gives
  // "a" and "b|c". Both results are views into the caller's text and must not outlive it.
  name.remove_prefix(7);
  std::size_t bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PluginCommandName{name.substr(0, bar), name.substr(bar + 1)};
}

Authority::Authority(std::shared_ptr<const ResolvedCapability> capability) : capability_(std::move(capability)) {
  // With null replaced by empty tables, capability_ can be used unchecked; plugin commands are
  // then all refused, while application commands from local pages pass.
  if (!capability_) capability_ = std::make_shared<const ResolvedCapability>();
}

bool Authority::passes(const ResolvedCommand& entry, const Caller& caller) const {
  if (entry.context.local) {
    if (!caller.local) return false;
  } else if (caller.local || !glob_match(entry.context.remote_pattern, caller.url)) {
    return false;
  }
  auto any = [](const std::vector<std::string>& patterns, const std::string& label) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_match(p, label); });
  };
  // One matching label of either kind is enough. An empty list matches nothing, so an entry with
  // both lists empty passes no caller.
  return any(entry.webviews, caller.webview) || any(entry.windows, caller.window);
}

std::expected<Access, std::string> Authority::check(std::string_view name, const Caller& caller) const {
  if (!is_plugin_command(name) && !capability_->has_app_manifest && caller.local) return Access{};

  const std::string key(name);
  // The denied entries are not compared with the caller: a denial filed for one window or context
  // refuses the name to everyone.
  if (capability_->denied.contains(key)) return std::unexpected(not_allowed(name));
  auto it = capability_->allowed.find(key);
  if (it == capability_->allowed.end()) return std::unexpected(not_allowed(name));

  Access access;
  for (const ResolvedCommand& entry : it->second) {
    if (!passes(entry, caller)) continue;
    // These pointers lead into the shared tables, so an Access must not outlive the capability it
    // came from.
    access.entries.push_back(&entry);
    if (!entry.scope_id) continue;
    auto scope = capability_->command_scopes.find(*entry.scope_id);
    if (scope == capability_->command_scopes.end()) continue;
    access.scope.allow.insert(access.scope.allow.end(), scope->second.allow.begin(), scope->second.allow.end());
    access.scope.deny.insert(access.scope.deny.end(), scope->second.deny.begin(), scope->second.deny.end());
  }
  // The name is known but no entry fits this caller; the text is the same as for an unknown name.
  if (access.entries.empty()) return std::unexpected(not_allowed(name));
  return access;
}

}  // namespace nolvex::shell::acl
