// The framework's path resolver: where the application keeps its per-user data.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace nolvex::shell {

using EnvLookup = std::function<const char*(const char*)>;

// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the
// home folder from the password database when HOME is unset or not absolute). Fails when there is no home.
std::expected<std::filesystem::path, std::string> user_config_dir(const EnvLookup& env);

class PathResolver {
 public:
  using BaseDir = std::function<std::expected<std::filesystem::path, std::string>()>;

  // The platform's folder for this process's user.
  explicit PathResolver(std::string identifier);
  // Another base folder (tests).
  PathResolver(std::string identifier, BaseDir base);

  // The per-user configuration folder joined with the bundle identifier.
  std::expected<std::filesystem::path, std::string> app_data_dir() const;

 private:
  std::string identifier_;
  BaseDir base_;
};

}  // namespace nolvex::shell
