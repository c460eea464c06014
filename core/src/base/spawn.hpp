// Starting another program with posix_spawn, the one way the core starts one (the worker, the restart).
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace nolvex {

struct SpawnOptions {
  // Named by absolute path, never looked up through PATH or the working folder.
  std::string program;
  std::vector<std::string> argv;  // argv[0] included
  // Descriptors that become the child's standard input, output and error; -1 leaves the stream as it is.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::optional<std::string> cwd;
  // The child always starts with SIGPIPE at its default action (we ignore it) and no signal blocked; this
  // puts every other signal back to its default too.
  bool all_signals_default = false;
  // A session of its own (setsid), so it outlives ours.
  bool new_session = false;
  // Nothing of ours above the standard three reaches the child, close-on-exec or not.
  bool close_other_descriptors = false;
  // Variables of our environment left out of the child's.
  std::vector<std::string> unset_environment;
};

// The child's pid, or the errno value of the failed start (ENOENT for a program that is not an absolute path).
std::expected<pid_t, int> spawn_program(const SpawnOptions& options);

}  // namespace nolvex
