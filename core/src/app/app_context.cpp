#include "app/app_context.hpp"

#include "app/capability.hpp"
#include "app/window_icon.hpp"
#include "nolvex_build_config.hpp"
#include "shell/manifests.hpp"

namespace nolvex::app {
namespace {

// The policy's connection sources: exactly the origins this build's page talks to (Google's OAuth token
// endpoint, the identity service, the account service), each fixed by the build profile; a local build lists
// only the fake OAuth provider and the identity-service emulator. Our bridge to the core uses WebKit script
// messages, which no policy governs, so no IPC origin is listed.
std::string connect_sources() {
  std::string out;
  for (const char* list : {build::kOAuthTokenOrigin, build::kIdentityOrigins, build::kAccountServiceOrigins}) {
    if (!*list) continue;
    if (!out.empty()) out += ' ';
    out += list;
  }
  return out.empty() ? "'none'" : out;
}

}  // namespace

std::expected<AppContext, std::string> build_app_context(std::shared_ptr<const shell::AssetSource> assets) {
  AppContext ctx;
  shell::Config& cfg = ctx.config;

  cfg.product_name = kProductName;
  cfg.version = build::kVersion;
  cfg.identifier = kIdentifier;

  cfg.windows.push_back({.label = std::string(kMainWindowLabel),
                         .page = "index.html",
                         .title = std::string(kProductName),
                         .width = kWindowWidth,
                         .height = kWindowHeight,
                         .min_width = kWindowMinWidth,
                         .min_height = kWindowMinHeight});

  cfg.csp = {
      {"base-uri", "'none'"},
      {"connect-src", connect_sources()},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"frame-src", "'none'"},
      {"object-src", "'none'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };

  auto dev_url = shell::parse_url(kDevServerUrl);
  if (!dev_url) return std::unexpected(dev_url.error());
  cfg.build = {.dev_url = std::move(*dev_url), .frontend_dist = std::string(kFrontendDist)};
  cfg.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  cfg.bundle.external_bin = {std::string(kWorkerSidecar)};

  json::Value updater = json::Value::object();
  updater["endpoints"] = json::Value::array({build::kUpdaterEndpoint});
  updater["pubkey"] = build::kUpdaterPubkey;
  updater["windows"] = {{"installMode", "passive"}};
  cfg.plugins = json::Value::object();
  cfg.plugins["updater"] = std::move(updater);

  auto version = shell::parse_semver(build::kVersion);
  if (!version) return std::unexpected(version.error());
  ctx.package_info = {.name = std::string(kProductName),
                      .version = std::move(*version),
                      .description = std::string(kDescription),
                      .crate_name = std::string(kPackageName)};

  ctx.permissions = shell::framework_permissions();
  auto capability = shell::acl::resolve(*ctx.permissions, {main_window_capability()});
  if (!capability) return std::unexpected(capability.error());
  ctx.capability = std::make_shared<const shell::acl::ResolvedCapability>(std::move(*capability));

  ctx.assets = std::move(assets);
  const auto& icon = window_icon_rgba();
  ctx.default_window_icon = {kWindowIconSize, kWindowIconSize, std::span<const std::uint8_t>(icon)};
  return ctx;
}

}  // namespace nolvex::app
