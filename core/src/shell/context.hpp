// What the framework is built from: the application's fixed configuration, its embedded front end, its window
// icon and package information. Filled once before the window exists and only read afterwards.
#pragma once

#include "json/json.hpp"
#include "shell/acl.hpp"
#include "shell/assets.hpp"
#include "shell/semver.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace nolvex::shell {

struct WindowConfig {
  std::string label;
  std::string page;  // path of the page inside the embedded front end
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

struct Url {
  std::string scheme, host;
  std::uint16_t port = 0;
  std::string path;
};

struct BuildConfig {
  Url dev_url;
  std::string frontend_dist;
};

struct BundleConfig {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  ContentSecurityPolicy csp;
  BuildConfig build;
  BundleConfig bundle;
  json::Value plugins;  // plugin name -> its settings object
};

struct Icon {
  int width = 0, height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, row by row
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string description;
  std::string crate_name;  // the internal package name
};

struct Context {
  Config config;
  std::shared_ptr<const AssetSource> assets;
  Icon default_window_icon;
  PackageInfo package_info;
  // Every manifest of the framework and its plugins, and what the application's capabilities resolve to.
  std::shared_ptr<const acl::PermissionData> permissions;
  std::shared_ptr<const acl::ResolvedCapability> capability;
};

// "scheme://host[:port]/path" with a non-empty scheme and host; the path defaults to "/".
std::expected<Url, std::string> parse_url(std::string_view text);

}  // namespace nolvex::shell
