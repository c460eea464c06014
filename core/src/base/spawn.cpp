/*
 * Turns SpawnOptions into one posix_spawn call. The child's descriptor and folder changes are
 * queued first, then its signal and session attributes are set, and the argument and environment
 * arrays are built last. The first setup error is kept and returned before any child is started.
 * Two wrapper structs release the spawn objects on every way out.
 */
#include "base/spawn.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

extern char** environ;

namespace nolvex {

namespace {

// Destroyed only when its init succeeded. Not copyable, because two copies would destroy the same
// object twice.
struct FileActions {
  posix_spawn_file_actions_t value;
  const int init_error = posix_spawn_file_actions_init(&value);
  FileActions() = default;
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (init_error == 0) posix_spawn_file_actions_destroy(&value);
  }
};

struct Attributes {
  posix_spawnattr_t value;
  const int init_error = posix_spawnattr_init(&value);
  Attributes() = default;
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() {
    if (init_error == 0) posix_spawnattr_destroy(&value);
  }
};

}  // namespace

std::expected<pid_t, int> spawn_program(const SpawnOptions& options) {
  if (!options.program.starts_with('/')) return std::unexpected(ENOENT);

  FileActions actions;
  Attributes attr;
  int error = actions.init_error != 0 ? actions.init_error : attr.init_error;
  const auto keep = [&error](int rc) {
    if (error == 0) error = rc;
  };

  // The child performs these actions in the order added, so the streams are duplicated before the
  // descriptors above 2, which may include the sources, are closed.
  const int sources[] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
  for (int target = 0; target < 3 && error == 0; ++target)
    if (sources[target] >= 0) keep(posix_spawn_file_actions_adddup2(&actions.value, sources[target], target));
  if (options.cwd && error == 0) keep(posix_spawn_file_actions_addchdir_np(&actions.value, options.cwd->c_str()));
  if (options.close_other_descriptors && error == 0)
    keep(posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1));

  sigset_t defaults, mask;
  if (options.all_signals_default) {
    sigfillset(&defaults);
  } else {
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec, so without this the child would inherit our
    // ignored SIGPIPE.
    sigaddset(&defaults, SIGPIPE);
  }
  sigemptyset(&mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.new_session) flags |= POSIX_SPAWN_SETSID;
  if (error == 0) keep(posix_spawnattr_setsigdefault(&attr.value, &defaults));
  if (error == 0) keep(posix_spawnattr_setsigmask(&attr.value, &mask));
  if (error == 0) keep(posix_spawnattr_setflags(&attr.value, flags));
  if (error != 0) return std::unexpected(error);

  std::vector<char*> argv;
  argv.reserve(options.argv.size() + 1);
  for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Stays empty when nothing is to be unset, and the call below then passes environ itself. A
  // filtered list always holds at least the closing null.
  std::vector<char*> env;
  if (!options.unset_environment.empty()) {
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      // Testing for the '=' matches whole names: unsetting PATH drops PATH=/bin but keeps PATHS=x.
      const auto left_out = [&entry](const std::string& name) {
        return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
      };
      if (std::none_of(options.unset_environment.begin(), options.unset_environment.end(), left_out)) env.push_back(*e);
    }
    env.push_back(nullptr);
  }

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, options.program.c_str(), &actions.value, &attr.value, argv.data(),
                               env.empty() ? environ : env.data());
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace nolvex
