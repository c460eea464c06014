// The one worker process: where its program lies, starting it with piped standard streams, its two reader
// threads, writing request lines, and killing and reaping it when its record goes away.
#pragma once

#include "worker/channel.hpp"
#include "worker/error.hpp"
#include "worker/protocol.hpp"

#include <sys/types.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nolvex::worker {

inline constexpr std::string_view kWorkerProgramName = "nolvex-worker";

struct WorkerCommand {
  std::string program;  // absolute path; never looked up through PATH
  std::vector<std::string> args;
  std::optional<std::string> cwd;
};

// "nolvex-worker" in the folder of the running executable.
std::string default_worker_program();

// One started worker. Destroying (or overwriting) the record kills the child unless its exit was already
// collected, reaps it, and closes its standard input and the receiving end of its channel.
class WorkerProcess {
 public:
  WorkerProcess(pid_t pid, int stdin_fd, std::shared_ptr<MessageChannel> channel);
  WorkerProcess(WorkerProcess&& other) noexcept;
  WorkerProcess& operator=(WorkerProcess&& other) noexcept;
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  ~WorkerProcess();

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return stdin_; }
  MessageChannel& receiver() { return *channel_; }

  // Asks without waiting: true when the child has exited (its status is then collected), or
  // exit_check_failed with the system's message.
  std::expected<bool, Error> try_wait();

  // The output reader has ended (end of file, read error or a line that is not UTF-8): nothing more
  // will come from this worker even while it runs.
  bool output_ended() const { return channel_->sender_closed(); }

 private:
  void release() noexcept;

  pid_t pid_ = -1;
  bool reaped_ = false;
  int stdin_ = -1;
  std::shared_ptr<MessageChannel> channel_;
};

// Starts the program with all three standard streams piped, SIGPIPE at its default action and an empty
// signal mask in the child, and its two reader threads (detached). Fails with spawn_failed.
std::expected<WorkerProcess, Error> spawn_worker(const WorkerCommand& command);

// The running worker in the slot, or a newly started one in place of an exited worker, one whose output
// reader has ended, or none. The caller holds the slot's lock. A failed start leaves the slot as it was.
std::expected<WorkerProcess*, Error> ensure_process(const WorkerCommand& command,
                                                    std::optional<WorkerProcess>& slot);

// Writes the request as one line to the worker's standard input, whole. A worker that closed its input
// gives write_failed with the system's message ("Broken pipe") rather than a signal.
std::expected<void, Error> write_request(WorkerProcess& process, const WorkerJobRequest& request);

// The bodies of the two reader threads; each closes its descriptor when it ends.
void read_worker_stdout(int fd, std::shared_ptr<MessageChannel> channel);
void drain_worker_stderr(int fd);

}  // namespace nolvex::worker
