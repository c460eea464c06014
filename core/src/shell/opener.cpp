/*
 * Answers the page's open_url calls by passing the URL to a launcher supplied from outside, after
 * checking it against the scope that arrives with the call. The page script feeds the same
 * command: it catches certain link clicks and invokes open_url, so clicked links meet the same
 * scope check as direct calls.
 */
#include "shell/opener.hpp"

#include "commands/args.hpp"

#include <algorithm>

namespace nolvex::shell {
namespace {

// Entries that are not objects or have no "url" string match nothing, so they neither allow nor
// deny.
bool any_url_matches(const std::vector<acl::ScopeValue>& values, std::string_view url) {
  return std::any_of(values.begin(), values.end(), [&](const acl::ScopeValue& v) {
    if (!v.is_object()) return false;
    auto it = v.find("url");
    return it != v.end() && it->is_string() && acl::glob_match(it->get_ref<const std::string&>(), url);
  });
}

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(UrlLauncher launcher) : launcher_(std::move(launcher)) {}

  std::string_view name() const override { return "opener"; }
  std::string page_script() const override { return link_click_script(); }

  bool handle(App&, PluginCall& call) override {
    if (call.command != "open_url") return false;
    commands::Args args("open_url", call.args);
    auto url = args.required<std::string>("url");
    if (!url) return reject(call, url.error());
    auto with = args.optional<std::string>("with");
    if (!with) return reject(call, with.error());

    // Any with value, even an empty one, refuses the call before the scope is consulted.
    if (*with || !url_in_scope(call.scope, *url))
      return reject(call, "Not allowed to open url " + *url + (*with ? " with " + **with : std::string()));
    // Calling an empty std::function would throw.
    if (!launcher_) return reject(call, "no URL launcher");
    if (auto opened = launcher_(*url); !opened) return reject(call, opened.error());
    call.reply->resolve("null");
    return true;
  }

 private:
  static bool reject(PluginCall& call, std::string text) {
    call.reply->reject(std::move(text));
    return true;
  }
  UrlLauncher launcher_;
};

}  // namespace

// Deny wins over allow, and an empty allow list admits nothing.
bool url_in_scope(const acl::CommandScope& scope, std::string_view url) {
  return any_url_matches(scope.allow, url) && !any_url_matches(scope.deny, url);
}

std::unique_ptr<Plugin> opener_plugin(UrlLauncher launcher) {
  return std::make_unique<OpenerPlugin>(std::move(launcher));
}

const std::string& link_click_script() {
  // composedPath lets a click on an element inside a link, such as an image, still find its
  // anchor. preventDefault comes after the scheme check, so links of other schemes keep the web
  // view's own handling.
  static const std::string script = R"JS((() => {
  "use strict";
  const bridge = window.nolvex;
  if (window !== window.top || !bridge) return;
  const invoke = bridge.invoke.bind(bridge);
  const schemes = new Set(["http:", "https:", "mailto:", "tel:"]);
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const path = typeof event.composedPath === "function" ? event.composedPath() : [event.target];
    const link = path.find((node) => node instanceof HTMLAnchorElement);
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!schemes.has(url.protocol)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch((reason) => console.warn(reason));
  });
})();
)JS";
  return script;
}

}  // namespace nolvex::shell
