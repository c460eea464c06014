#include "shell/process.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace nolvex::shell {
namespace {

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }

  bool handle(App& app, PluginCall& call) override {
    if (call.command != "restart") return false;
    call.reply->resolve("null");
    // Queued behind the answer, so the page hears back before the loop ends.
    if (Host* host = app.host()) host->post([host] { host->restart(); });
    return true;
  }
};

std::string error_text(int err) { return std::strerror(err); }

}  // namespace

std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }

std::expected<LaunchCommand, std::string> current_launch_command() {
  LaunchCommand cmd;
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::unexpected("cannot name the running program: " + error_text(errno));
  cmd.program.assign(buf, static_cast<std::size_t>(n));
  // An update replaces the file under the running program; the new file has the old name.
  constexpr std::string_view deleted = " (deleted)";
  if (cmd.program.ends_with(deleted)) cmd.program.resize(cmd.program.size() - deleted.size());

  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    cmd.args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (cmd.args.empty()) cmd.args.push_back(cmd.program);
  return cmd;
}

std::expected<int, std::string> spawn_detached(const LaunchCommand& command) {
  std::vector<char*> argv;
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  pid_t pid = 0;
  int err = ::posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return std::unexpected("cannot start " + command.program + ": " + error_text(err));
  return static_cast<int>(pid);
}

}  // namespace nolvex::shell
