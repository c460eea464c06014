/*
 * Works out the application's data folder by joining the bundle identifier to a base folder. The
 * base is a function called on each app_data_dir() request, so by default the environment is read
 * anew each time, and a failure to find a home reaches the caller as an error text.
 */
#include "shell/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace nolvex::shell {
namespace {

bool absolute(const char* p) { return p && p[0] == '/'; }

std::expected<std::filesystem::path, std::string> home_dir(const EnvLookup& env) {
  if (const char* home = env("HOME"); absolute(home)) return std::filesystem::path(home);
  // sysconf gives -1 when it has no suggested size, hence the 16384 fallback.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry; only found tells the two apart.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && absolute(found->pw_dir))
    return std::filesystem::path(found->pw_dir);
  return std::unexpected(std::string("unknown path: the user's home folder cannot be determined"));
}

}  // namespace

std::expected<std::filesystem::path, std::string> user_config_dir(const EnvLookup& env) {
  if (const char* xdg = env("XDG_CONFIG_HOME"); absolute(xdg)) return std::filesystem::path(xdg);
  auto home = home_dir(env);
  if (!home) return std::unexpected(home.error());
  return *home / ".config";
}

PathResolver::PathResolver(std::string identifier)
    : PathResolver(std::move(identifier), [] { return user_config_dir([](const char* n) { return std::getenv(n); }); }) {}

PathResolver::PathResolver(std::string identifier, BaseDir base)
    : identifier_(std::move(identifier)), base_(std::move(base)) {}

std::expected<std::filesystem::path, std::string> PathResolver::app_data_dir() const {
  auto base = base_();
  if (!base) return std::unexpected(base.error());
  return *base / identifier_;
}

}  // namespace nolvex::shell
