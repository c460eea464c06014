// The process-control plugin ("process"): the page may restart the program (after an installed update).
#pragma once

#include "shell/app.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace nolvex::shell {

// "plugin:process|restart": answers null, then ends the event loop; the program starts anew once it has.
std::unique_ptr<Plugin> process_plugin();

struct LaunchCommand {
  std::string program;
  std::vector<std::string> args;  // args[0] is the name the program was started with
};

// The running program as it was started: its file (also after an update replaced it on disk) and arguments.
std::expected<LaunchCommand, std::string> current_launch_command();

// Starts the command as a new session of its own, detached, with no descriptor of ours but the standard
// three and the default signal dispositions; the executable is named by path, never looked up.
std::expected<int, std::string> spawn_detached(const LaunchCommand& command);

}  // namespace nolvex::shell
