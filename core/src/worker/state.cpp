/*
 * Builds the worker's shared state and sends its diagnostic lines to the configured callback, or
 * to standard error when there is none.
 */
#include "worker/state.hpp"

#include <unistd.h>

#include <cerrno>

namespace nolvex::worker {

WorkerState::WorkerState(WorkerCommand command_, WorkerRuntimeConfig config_)
    : command(std::move(command_)), config(std::move(config_)) {}

WorkerState WorkerState::new_default() { return WorkerState(WorkerCommand{default_worker_program(), {}, {}}); }

void WorkerState::diagnostic(std::string_view line) const {
  if (config.diagnostics) {
    config.diagnostics(line);
    return;
  }
  // One write per line, so lines of concurrent jobs never interleave.
  std::string whole(line);
  whole += '\n';
  std::size_t done = 0;
  while (done < whole.size()) {
    const ssize_t n = ::write(STDERR_FILENO, whole.data() + done, whole.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Gives up on the rest of the line without reporting it, so a closed standard error does not
    // turn into a job error.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace nolvex::worker
