/*
 * Builds the table of command permissions once and hands the same read-only copy to every caller.
 * Each row of a literal list names a part, its default commands and its other commands; the row
 * becomes a manifest in which every command has one allowing and one denying permission, and the
 * default set lists the allowing ones of the default commands. Two additions follow that rows
 * cannot express: the "core" entry, made only of references to other default sets, and the
 * opener's URL scope.
 */
#include "shell/manifests.hpp"

#include <initializer_list>
#include <string>

namespace nolvex::shell {
namespace {

using Names = std::initializer_list<const char*>;

// Holds only pointers: the strings and lists it refers to must outlive it, so rows are used inside
// build() and not kept.
struct Table {
  const char* name;
  Names defaults;  // commands of the default set, in order
  Names others;    // commands the default set leaves out
  // When false, the manifest gets no default set at all, which differs from an empty one;
  // `defaults` must then be empty, since manifest() would add to a set that does not exist.
  bool has_default = true;
};

// Permission names use dashes where commands use underscores: "allow-" and "open_url" give
// "allow-open-url".
std::string identifier(const char* prefix, std::string_view command) {
  std::string id = prefix;
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

acl::Manifest manifest(const Table& t) {
  acl::Manifest m;
  if (t.has_default) m.default_set = acl::PermissionSet{};
  auto add = [&](const char* command, bool by_default) {
    // The key is the dashed name, but the permission itself carries the command with its
    // underscores unchanged.
    m.permissions[identifier("allow-", command)] = acl::Permission{.allow = {command}};
    m.permissions[identifier("deny-", command)] = acl::Permission{.deny = {command}};
    // Only the allowing permission joins the default set; a command from `others` still gets both
    // permissions, to be named explicitly.
    if (by_default) m.default_set->members.push_back(identifier("allow-", command));
  };
  for (const char* c : t.defaults) add(c, true);
  for (const char* c : t.others) add(c, false);
  return m;
}

acl::PermissionData build() {
  // A named local because the "core:app" row keeps its c_str() pointer until the loop below has
  // copied it.
  const std::string version(kShellVersionCommand);
  const Table tables[] = {
      {"core:app",
       {"version", "name", version.c_str(), "identifier", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener"},
       {"app_show", "app_hide", "default_window_icon", "set_app_theme"}},
      {"core:event", {"listen", "unlisten", "emit", "emit_to"}, {}},
      {"core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"core:menu",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
        "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
        "set_checked", "set_icon"},
       {}},
      {"core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {}},
      {"core:resources", {"close"}, {}},
      {"core:tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"},
       {}},
      {"core:webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"create_webview", "create_webview_window", "webview_close", "set_webview_size", "set_webview_position",
        "set_webview_focus", "set_webview_zoom", "reparent", "print", "clear_all_browsing_data"}},
      {"core:window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
        "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
        "theme", "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"},
       {"create", "close", "destroy", "set_title", "show", "hide", "minimize", "maximize", "unmaximize",
        "toggle_maximize", "set_size", "set_min_size", "set_max_size", "set_position", "set_focus",
        "set_fullscreen", "set_resizable", "set_decorations", "set_always_on_top", "set_icon", "center",
        "start_dragging", "request_user_attention", "set_enabled"}},
      {"dialog", {"open", "save", "message", "ask", "confirm"}, {}},
      {"log", {"log"}, {}},
      {"oauth", {}, {"start", "cancel"}, false},
      {"opener", {"open_url", "reveal_item_in_dir"}, {"open_path"}},
      {"process", {"exit", "restart"}, {}},
      {"updater", {"check", "download", "install", "download_and_install"}, {}},
  };

  acl::PermissionData data;
  for (const Table& t : tables) data.emplace(t.name, manifest(t));

  // The framework's default: every part's default set.
  acl::Manifest core;
  // The members are written out by hand, so a new "core:" row in the table is not part of this set
  // until it is added here too.
  core.default_set = acl::PermissionSet{
      .description = {},
      .members = {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                  "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                  "core:tray:default"}};
  data.emplace("core", std::move(core));

  // The opener's wide URL scope: every mail, telephone and web address. Its default set includes it.
  acl::Manifest& opener = data.at("opener");
  opener.permissions["allow-default-urls"] = acl::Permission{
      .scope_allow = {{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}};
  // The opener's default set now holds allow-open-url, allow-reveal-item-in-dir and
  // allow-default-urls.
  opener.default_set->members.push_back("allow-default-urls");
  return data;
}

}  // namespace

std::shared_ptr<const acl::PermissionData> framework_permissions() {
  // Initialised on the first call, even when several threads arrive together; later calls only
  // share ownership.
  static const auto data = std::make_shared<const acl::PermissionData>(build());
  return data;
}

}  // namespace nolvex::shell
