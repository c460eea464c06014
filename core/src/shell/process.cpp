#include "shell/process.hpp"

#include "base/os_error.hpp"
#include "base/self_command_line.hpp"
#include "base/spawn.hpp"
#include "shell/web_page.hpp"

#include <unistd.h>

#include <cerrno>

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

}  // namespace

std::unique_ptr<Plugin> process_plugin() { return std::make_unique<ProcessPlugin>(); }

std::expected<LaunchCommand, std::string> current_launch_command() {
  LaunchCommand cmd;
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::unexpected("cannot name the running program: " + os_error_text(errno));
  cmd.program.assign(buf, static_cast<std::size_t>(n));
  // An update replaces the file under the running program; the new file has the old name.
  constexpr std::string_view deleted = " (deleted)";
  if (cmd.program.ends_with(deleted)) cmd.program.resize(cmd.program.size() - deleted.size());

  cmd.args = self_command_line();
  if (cmd.args.empty()) cmd.args.push_back(cmd.program);
  return cmd;
}

std::expected<int, std::string> spawn_detached(const LaunchCommand& command) {
  SpawnOptions options;
  options.program = command.program;
  options.argv = command.args;
  options.all_signals_default = true;
  options.new_session = true;
  options.close_other_descriptors = true;
  // The program sets the web engine's allocator switch for its own web process (main.cpp); inherited from
  // us, it would reach the restarted program's window process as well.
  options.unset_environment = {kWebHeapSwitch};
  auto pid = spawn_program(options);
  if (!pid) return std::unexpected("cannot start " + command.program + ": " + os_error_text(pid.error()));
  return static_cast<int>(*pid);
}

}  // namespace nolvex::shell
