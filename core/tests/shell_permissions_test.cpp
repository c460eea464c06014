// The command permissions: what the main window's capability resolves to, and the access decision for calls
// from our own pages, other windows and remote pages.
#include "app/app_context.hpp"
#include "app/capability.hpp"
#include "nolvex_build_config.hpp"
#include "shell/acl.hpp"
#include "shell/manifests.hpp"
#include "shell/opener.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace acl = nolvex::shell::acl;

// The built-in commands the page may call, by plugin: exactly these and no others.
const std::map<std::string, std::vector<std::string>> kGranted = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", std::string(nolvex::shell::kShellVersionCommand)}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
      "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
      "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
      "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
      "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
      "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"}},
    {"oauth", {"cancel", "start"}},
    {"opener", {"open_url"}},
    {"process", {"restart"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
};

// Builds a complete application context for each call and returns its capability. The shared
// pointer keeps the capability alive after the local context is destroyed, so a test can hold it
// or hand it to an Authority. The tests that use it therefore check the grants the program really
// builds, not a copy made for testing.
std::shared_ptr<const acl::ResolvedCapability> main_capability() {
  auto ctx = nolvex::app::build_app_context(nullptr);
  EXPECT_TRUE(ctx.has_value());
  EXPECT_TRUE(ctx->permissions);
  return ctx->capability;
}

// The caller that holds the grants: window and webview labels are both "main" and the page counts
// as local. The other callers below differ from it in labels or in origin, so a different answer
// can be traced to that difference.
const acl::Caller kMainLocal{.window = "main", .webview = "main", .local = true, .url = "nolvex://localhost/"};

// Compares the capability with the kGranted table in both directions, then checks the shape of
// each entry. A command added to or taken from the capability needs the same change in the table
// and in the count of 100.
TEST(ShellPermissions, MainWindowIsGrantedExactlyTheHundredCommands) {
  auto cap = main_capability();
  ASSERT_TRUE(cap);

  // The table lists bare command names while the capability is keyed by full ones, so "version"
  // under "app" becomes "plugin:app|version".
  std::set<std::string> expected;
  for (const auto& [plugin, commands] : kGranted)
    for (const auto& c : commands) expected.insert("plugin:" + plugin + "|" + c);
  // The set merges a pair written twice in the table, so a duplicate shows here as 99. The window
  // group with 28 names and the menu group with 22 make up half of the total.
  ASSERT_EQ(expected.size(), 100u);

  // Comparing whole key sets reports a command that is granted but not expected as well as one
  // that is expected but missing.
  std::set<std::string> keys;
  for (const auto& [key, entries] : cap->allowed) keys.insert(key);
  EXPECT_EQ(keys, expected);

  // The common form of an entry: the local context with no remote address, the window label
  // "main", no webview pattern and no scope. Since whole entries are compared, a command that also
  // became callable from a remote page would fail here even with its name unchanged.
  const acl::ResolvedCommand plain{.context = {true, ""}, .windows = {"main"}, .webviews = {}, .scope_id = {}};
  for (const auto& [key, entries] : cap->allowed) {
    // Stops the test when the count is wrong, because entries[0] is read just below. A second
    // entry would mean a second way to reach the same command.
    ASSERT_EQ(entries.size(), 1u) << key;
    acl::ResolvedCommand want = plain;
    // open_url is the one command whose entry points at a scope. The number is the key under which
    // that scope is found in command_scopes further down.
    if (key == "plugin:opener|open_url") want.scope_id = 1;
    EXPECT_EQ(entries[0], want) << key;
  }

  EXPECT_TRUE(cap->denied.empty());
  EXPECT_TRUE(cap->global_scopes.empty());
  // Agrees with AccessDecisions, where an application command such as get_account_prefs passes
  // from the main page although the capability has no entry for it.
  EXPECT_FALSE(cap->has_app_manifest);
  ASSERT_EQ(cap->command_scopes.size(), 1u);
  // The build's authorization endpoint: Google's in a release build, the fake provider's in a local one.
  const std::string pattern = std::string(nolvex::build::kOAuthAuthorizationEndpoint) + "*";
  // Compared as a whole, so one more allowed pattern, or a denied one, fails the test. The pattern
  // is the endpoint followed by "*", which leaves room for the query string of an authorization
  // request.
  const acl::CommandScope opener{.allow = {{{"url", pattern}}}, .deny = {}};
  EXPECT_EQ(cap->command_scopes.at(1), opener);
  // The application's own function must give the very pattern that was resolved into the scope;
  // otherwise the two could drift apart unnoticed.
  EXPECT_EQ(nolvex::app::authorization_url_pattern(), pattern);
}

// Runs one table of command, caller and decision through a single Authority. EXPECT is used inside
// the loop so that a wrong row is reported without hiding the rows after it.
TEST(ShellPermissions, AccessDecisions) {
  acl::Authority authority(main_capability());
  // Local, and at the same address as the main page, so the refusals for this caller come from its
  // labels.
  const acl::Caller other_window{.window = "settings", .webview = "settings", .local = true,
                                 .url = "nolvex://localhost/"};
  // Carries the main window's labels but is not local, so the refusals for this caller come from
  // where the page was loaded and not from its window.
  const acl::Caller remote{.window = "main", .webview = "main", .local = false, .url = "http://127.0.0.1:9/page"};

  // The caller is held by reference. The callers are declared before the table or at namespace
  // level, so they outlive the rows that refer to them.
  struct Case {
    const char* name;
    const acl::Caller& caller;
    bool allowed;
  };
  // The rows with "plugin:event", "plugin:Event|listen" and "plugin:event|listen " show that names
  // are looked up exactly: a missing command part, another letter case or a trailing space is a
  // different name, and none is trimmed or folded into the granted "plugin:event|listen".
  const Case cases[] = {
      // Application commands from our own page need no grant; unknown ones are the dispatcher's business.
      {"get_account_prefs", kMainLocal, true},
      {"nope", kMainLocal, true},
      {"plugin:event|listen", kMainLocal, true},
      {"plugin:oauth|start", kMainLocal, true},
      {"plugin:opener|open_url", kMainLocal, true},
      {"plugin:process|restart", kMainLocal, true},
      {"plugin:updater|check", kMainLocal, true},
      {"plugin:updater|download", kMainLocal, true},
      {"plugin:updater|install", kMainLocal, true},
      // Registered plugins the page holds no grant for, and commands left out of the grants.
      {"plugin:dialog|open", kMainLocal, false},
      {"plugin:dialog|save", kMainLocal, false},
      {"plugin:dialog|message", kMainLocal, false},
      {"plugin:dialog|ask", kMainLocal, false},
      {"plugin:dialog|confirm", kMainLocal, false},
      {"plugin:process|exit", kMainLocal, false},
      {"plugin:opener|open_path", kMainLocal, false},
      {"plugin:opener|reveal_item_in_dir", kMainLocal, false},
      {"plugin:window|close", kMainLocal, false},
      {"plugin:window|set_title", kMainLocal, false},
      {"plugin:log|log", kMainLocal, false},
      {"plugin:nosuch|thing", kMainLocal, false},
      {"plugin:event", kMainLocal, false},
      {"plugin:Event|listen", kMainLocal, false},
      {"plugin:event|listen ", kMainLocal, false},
      // Other windows get no plugin command; their application commands are not checked.
      {"plugin:event|listen", other_window, false},
      {"get_account_prefs", other_window, true},
      // Remote pages get nothing at all.
      {"get_account_prefs", remote, false},
      {"nope", remote, false},
      {"plugin:event|listen", remote, false},
      {"plugin:opener|open_url", remote, false},
  };
  for (const auto& c : cases) {
    auto access = authority.check(c.name, c.caller);
    EXPECT_EQ(access.has_value(), c.allowed) << c.name << " from " << c.caller.window << " " << c.caller.url;
    // The second half of the condition matters when a row goes wrong: if a call that should be
    // refused is allowed, there is no error to read, and the line above has already reported it.
    if (!c.allowed && !access) {
      // The name is quoted back unchanged. The row with the trailing space therefore expects two
      // spaces before "not allowed".
      EXPECT_EQ(access.error(), "Command " + std::string(c.name) + " not allowed by ACL");
    }
  }

  // The opener's entry carries its scope to the plugin.
  auto open = authority.check("plugin:opener|open_url", kMainLocal);
  ASSERT_TRUE(open.has_value());
  ASSERT_EQ(open->entries.size(), 1u);
  EXPECT_EQ(open->scope.allow.size(), 1u);
  // The entry for listen has no scope id, so the access it gets carries an empty allow list rather
  // than that of another command.
  EXPECT_TRUE(authority.check("plugin:event|listen", kMainLocal)->scope.allow.empty());
}

// Follows the scope from the access decision into url_in_scope, first with the endpoint of this
// build and then with hand-written scopes whose results do not depend on the build.
TEST(ShellPermissions, OpenerScopeAdmitsOnlyTheAuthorizationEndpoint) {
  auto open = acl::Authority(main_capability()).check("plugin:opener|open_url", kMainLocal);
  ASSERT_TRUE(open.has_value());
  const std::string endpoint = nolvex::build::kOAuthAuthorizationEndpoint;
  // The endpoint is matched literally and the "*" takes the rest, "?client_id=x&state=y".
  EXPECT_TRUE(nolvex::shell::url_in_scope(open->scope, endpoint + "?client_id=x&state=y"));
  // The pattern has to match from the first character of the address, so an endpoint placed in
  // another site's query string does not help.
  EXPECT_FALSE(nolvex::shell::url_in_scope(open->scope, "https://example.com/?" + endpoint));

  // The scope of a release build, whose endpoint is Google's.
  const acl::CommandScope google{.allow = {{{"url", "https://accounts.google.com/o/oauth2/v2/auth*"}}}, .deny = {}};
  struct Case {
    const char* url;
    bool admitted;
  };
  const Case cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/auth", true},
      {"https://accounts.google.com/o/oauth2/v2/auth?client_id=x&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000", true},
      {"https://example.com", false},
      {"https://example.com/?https://accounts.google.com/o/oauth2/v2/auth", false},
      {"http://accounts.google.com/o/oauth2/v2/auth?x", false},
      {"https://accounts.google.com.example.com/o/oauth2/v2/auth", false},
      {"https://accounts.google.com/o/oauth2/auth?x", false},
      {"mailto:someone@example.com", false},
      {"tel:+972", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(nolvex::shell::url_in_scope(google, c.url), c.admitted) << c.url;

  // A denied value wins over an allowed one.
  acl::CommandScope both{.allow = {{{"url", "https://*"}}}, .deny = {{{"url", "https://bad.example/*"}}}};
  EXPECT_TRUE(nolvex::shell::url_in_scope(both, "https://good.example/x"));
  EXPECT_FALSE(nolvex::shell::url_in_scope(both, "https://bad.example/x"));
  // Values without a text "url" admit nothing.
  EXPECT_FALSE(nolvex::shell::url_in_scope({.allow = {{{"path", "*"}}, "https://*", {{"url", 5}}}, .deny = {}},
                                           "https://x"));
}

// Pins the matcher with the window labels and addresses of the other tests in mind: a pattern must
// cover the whole text, and a star may stand for no characters at all.
TEST(ShellPermissions, GlobPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // "a*b*c" on "aXbYbZc" needs the stars to take "X" and "YbZ", or "XbY" and "Z", so a literal
  // that occurs twice must not end the search. "*.pdf" on "x.pdf.exe" fails because ".pdf" is
  // found but text is left over. "**a" shows that neighbouring stars act like one.
  const Case cases[] = {
      {"main", "main", true},       {"main", "main2", false},   {"main", "mai", false},  {"*", "", true},
      {"*", "anything/at:all", true}, {"a*c", "abbbc", true},   {"a*c", "abbbd", false}, {"a*b*c", "aXbYbZc", true},
      {"*.pdf", "x.pdf.exe", false}, {"**a", "bba", true},      {"", "", true},          {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(acl::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Resolves hand-made manifests so that sets, scopes and remote addresses can be tested apart from
// the real grants, then asks an Authority about the result.
TEST(ShellPermissions, ResolvingSetsScopesAndRemoteContexts) {
  acl::PermissionData data;
  acl::Manifest files;
  files.permissions["allow-read"] = {.allow = {"read"}};
  files.permissions["deny-write"] = {.deny = {"write"}};
  files.permissions["wide"] = {.scope_allow = {{{"path", "*"}}}};
  // The first two members name permissions of this same manifest. The third crosses over to
  // another one: everything before the last colon, "core:things", is the manifest, and "default"
  // asks for its default set.
  files.sets["reader"] = {.description = {}, .members = {"allow-read", "deny-write", "core:things:default"}};
  data["files"] = files;
  acl::Manifest things;
  // The default set has its own field and is not listed among the named sets; a reference reaches
  // it by the word "default".
  things.default_set = acl::PermissionSet{.description = {}, .members = {"allow-count"}};
  things.permissions["allow-count"] = {.allow = {"count"}};
  // The manifest is stored as "core:things", but its command is looked up below as
  // "plugin:things|count", so the "core:" part does not appear in command keys.
  data["core:things"] = things;

  // Being local and having a remote address at once, this capability gives each allowed command
  // two entries, one for each context. The scope is attached to the request for the set and not to
  // a single permission inside it.
  acl::Capability cap{.identifier = "c",
                      .description = {},
                      .local = true,
                      .remote_urls = {"https://trusted.example/*"},
                      .windows = {"w*"},
                      .webviews = {"view"},
                      .permissions = {{.permission = "files:reader", .scope_allow = {{{"path", "/tmp/*"}}}}}};
  auto resolved = acl::resolve(data, {cap});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  // The two are "read" and "count". "write" is also part of the set but lands in denied.
  ASSERT_EQ(resolved->allowed.size(), 2u);
  EXPECT_EQ(resolved->allowed.at("plugin:files|read").size(), 2u) << "one local and one remote entry";
  // "count" comes from another manifest, two steps away through the set and the default set, and
  // still receives the scope given with "files:reader".
  EXPECT_EQ(resolved->allowed.at("plugin:things|count")[0].scope_id, 1u);
  EXPECT_EQ(resolved->denied.count("plugin:files|write"), 1u);

  acl::Authority authority(std::make_shared<const acl::ResolvedCapability>(*resolved));
  // "w1" fits the window pattern "w*", which is enough although the webview label matches nothing.
  // The next call shows the reverse: window "x" fits no pattern, but the webview label "view" is
  // listed.
  EXPECT_TRUE(authority.check("plugin:files|read", {.window = "w1", .webview = "", .local = true, .url = ""}));
  EXPECT_TRUE(authority.check("plugin:files|read", {.window = "x", .webview = "view", .local = true, .url = ""}));
  EXPECT_FALSE(authority.check("plugin:files|read", {.window = "x", .webview = "x", .local = true, .url = ""}));
  // For a page that is not local, the address must fit one of the remote patterns in addition to
  // the label. The next call keeps the label and changes the host, and is refused.
  EXPECT_TRUE(authority.check("plugin:files|read",
                              {.window = "w", .webview = "", .local = false, .url = "https://trusted.example/a"}));
  EXPECT_FALSE(authority.check("plugin:files|read",
                               {.window = "w", .webview = "", .local = false, .url = "https://other.example/a"}));
  // Denied wins even where nothing allows it; application commands from remote pages are looked up too.
  EXPECT_FALSE(authority.check("plugin:files|write", {.window = "w", .webview = "", .local = true, .url = ""}));
  // The page's address is one the capability accepts, so the refusal is due to the command, which
  // has no entry. A local page would have been let through with an application command, as
  // AccessDecisions shows.
  EXPECT_FALSE(authority.check("app_command", {.window = "w", .webview = "", .local = false,
                                               .url = "https://trusted.example/a"}));

  // One name for each way a reference can fail: an unknown permission in a known manifest, an
  // unknown manifest, the default of a manifest that has none, and a name without a manifest part.
  for (const char* bad : {"files:nothing", "nomanifest:default", "files:default", "nocolon"}) {
    // Replaces just the permission list. The rest of the capability has already resolved above, so
    // the error can come from nothing but the name.
    cap.permissions = {{.permission = bad}};
    auto r = acl::resolve(data, {cap});
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_NE(r.error().find("unknown permission"), std::string::npos) << r.error();
  }
}

// The built-in commands the page's own code sends (tests and the test bridges aside) are all granted: a
// command the page starts to use is not refused at run time for want of a grant.
TEST(ShellPermissions, ThePageSendsOnlyGrantedCommands) {
  namespace fs = std::filesystem;
  acl::Authority authority(main_capability());
  // The parentheses capture the name without its quotes. A name counts when the page writes it as
  // one whole double-quoted literal of lower-case letters and underscores, so page code has to
  // spell commands that way to be seen here.
  const std::regex literal(R"re("(plugin:[a-z_]+\|[a-z_]+)")re");
  std::set<std::string> sent;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(NOLVEX_SOURCE_DIR) / "frontend" / "src")) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".ts" && ext != ".tsx")) continue;
    // Test files and the two bridge files are left out, since a command named there is not one the
    // shipped page sends.
    if (name.find(".test") != std::string::npos || name == "fakeBridge.ts" || name == "devToolBridge.ts") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    // The iterator refers into the string it searches, so the file's text is kept in a named
    // variable that outlives the loop.
    for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) sent.insert((*it)[1]);
  }
  // The exact list guards the scan itself: if the folder were empty or the expression stopped
  // matching, the permission loop below would pass without checking anything. A page that starts
  // to use another command has to be entered here too.
  EXPECT_EQ(sent, (std::set<std::string>{"plugin:event|listen", "plugin:event|unlisten", "plugin:oauth|cancel",
                                         "plugin:oauth|start", "plugin:opener|open_url", "plugin:process|restart",
                                         "plugin:resources|close", "plugin:updater|check",
                                         "plugin:updater|download_and_install"}));
  for (const auto& name : sent) EXPECT_TRUE(authority.check(name, kMainLocal).has_value()) << name;
}

// Pins the names of the built-in manifests and shows with one example why the main window's
// capability does not simply take a plugin's default.
TEST(ShellPermissions, FrameworkManifests) {
  auto data = nolvex::shell::framework_permissions();
  std::set<std::string> names;
  for (const auto& [name, m] : *data) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                          "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                                          "log", "oauth", "opener", "process", "updater"}));
  // The opener's own default would admit every web, mail and telephone address.
  auto wide = acl::resolve(*data, {{.identifier = "x",
                                    .description = {},
                                    .local = true,
                                    .remote_urls = {},
                                    .windows = {"main"},
                                    .webviews = {},
                                    .permissions = {{.permission = "opener:default"}}}});
  ASSERT_TRUE(wide.has_value());
  // The same command is refused to the main window in AccessDecisions, so taking the default would
  // widen what the page can do.
  EXPECT_TRUE(wide->allowed.contains("plugin:opener|reveal_item_in_dir"));
  ASSERT_EQ(wide->command_scopes.size(), 1u);
  // Four allowed patterns here stand against the single authorization endpoint in the main
  // window's capability.
  EXPECT_EQ(wide->command_scopes.at(1).allow.size(), 4u);
}

}  // namespace
