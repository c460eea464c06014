#include "worker/process.hpp"

#include "base/os_error.hpp"
#include "base/spawn.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

namespace nolvex::worker {

namespace {

void close_fd(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string executable_path() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  buf.resize(std::strlen(buf.c_str()));
  return buf;
#else
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
#endif
}

// Closes the descriptors of a half-made start.
struct Pipes {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  ~Pipes() {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  }
};

void kill_and_reap(pid_t pid) noexcept {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string default_worker_program() {
  const std::filesystem::path exe = executable_path();
  if (exe.empty() || !exe.has_parent_path()) return std::string(kWorkerProgramName);
  return (exe.parent_path() / kWorkerProgramName).string();
}

// ---- WorkerProcess ----

WorkerProcess::WorkerProcess(pid_t pid, int stdin_fd, std::shared_ptr<MessageChannel> channel)
    : pid_(pid), stdin_(stdin_fd), channel_(std::move(channel)) {}

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, false)),
      stdin_(std::exchange(other.stdin_, -1)),
      channel_(std::move(other.channel_)) {}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, false);
    stdin_ = std::exchange(other.stdin_, -1);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

WorkerProcess::~WorkerProcess() { release(); }

void WorkerProcess::release() noexcept {
  if (pid_ > 0) {
    if (!reaped_) kill_and_reap(pid_);
    pid_ = -1;
  }
  if (channel_) {
    channel_->close_receiver();
    channel_.reset();
  }
  close_fd(stdin_);
}

std::expected<bool, Error> WorkerProcess::try_wait() {
  if (reaped_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(Error(ErrorCode::exit_check_failed, os_error_text(errno)));
  if (r == 0) return false;
  reaped_ = true;
  return true;
}

// ---- reader threads ----

namespace {

// One line without its ending. False when the line is not UTF-8, which ends the reader like a read error.
bool deliver_line(std::string_view line, MessageChannel& channel) {
  if (!text::is_valid_utf8(line)) return false;
  if (auto message = parse_worker_line(line)) channel.send(std::move(*message));
  return true;
}

}  // namespace

void read_worker_stdout(int fd, std::shared_ptr<MessageChannel> channel) {
  std::string pending;
  std::size_t scanned = 0;  // bytes of `pending` known to hold no line feed
  char buf[8192];
  bool reading = true;
  while (reading) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      if (!pending.empty()) deliver_line(pending, *channel);
      break;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', scanned)) != std::string::npos; scanned = start) {
      std::string_view line(pending.data() + start, nl - start);
      start = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!deliver_line(line, *channel)) {
        reading = false;
        break;
      }
    }
    pending.erase(0, start);
    scanned = pending.size();
  }
  ::close(fd);
  channel->close_sender();
}

// The worker's standard error is shown nowhere; it is read only so the worker never stalls on a full pipe.
// Whatever its bytes, the pipe is drained until it closes: a reader that stopped early would leave the
// worker to die of SIGPIPE on its next diagnostic.
void drain_worker_stderr(int fd) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  ::close(fd);
}

// ---- starting ----

std::expected<WorkerProcess, Error> spawn_worker(const WorkerCommand& command) {
  auto start_error = [&](const std::string& why) {
    return std::unexpected(Error(ErrorCode::spawn_failed, "failed to start worker `" + command.program + "`: " + why));
  };

  Pipes p;
  if (::pipe2(p.in, O_CLOEXEC) != 0 || ::pipe2(p.out, O_CLOEXEC) != 0 || ::pipe2(p.err, O_CLOEXEC) != 0)
    return start_error(os_error_text(errno));

  // Only the program beside the executable may run: a bare name is not looked up anywhere.
  SpawnOptions options;
  options.program = command.program;
  options.argv.push_back(command.program);
  options.argv.insert(options.argv.end(), command.args.begin(), command.args.end());
  options.stdin_fd = p.in[0];
  options.stdout_fd = p.out[1];
  options.stderr_fd = p.err[1];
  options.cwd = command.cwd;
  const auto started = spawn_program(options);
  if (!started) return start_error(os_error_text(started.error()));
  const pid_t pid = *started;

  close_fd(p.in[0]);
  close_fd(p.out[1]);
  close_fd(p.err[1]);

  auto channel = std::make_shared<MessageChannel>();
  const int out_fd = std::exchange(p.out[0], -1);
  const int err_fd = std::exchange(p.err[0], -1);
  try {
    std::thread(read_worker_stdout, out_fd, channel).detach();
  } catch (const std::system_error& e) {
    ::close(out_fd);
    ::close(err_fd);
    kill_and_reap(pid);
    return start_error(e.what());
  }
  try {
    std::thread(drain_worker_stderr, err_fd).detach();
  } catch (const std::system_error& e) {
    ::close(err_fd);
    kill_and_reap(pid);  // the output reader then ends at end of file
    return start_error(e.what());
  }
  return WorkerProcess(pid, std::exchange(p.in[1], -1), std::move(channel));
}

std::expected<WorkerProcess*, Error> ensure_process(const WorkerCommand& command,
                                                    std::optional<WorkerProcess>& slot) {
  if (slot) {
    auto exited = slot->try_wait();
    if (!exited) return std::unexpected(std::move(exited.error()));
    // A worker whose output reader has ended is of no use even while it runs: replace it too.
    if (!*exited && !slot->output_ended()) return &*slot;
  }
  auto started = spawn_worker(command);
  if (!started) return std::unexpected(std::move(started.error()));
  slot = std::move(*started);  // the old record, if any, is killed and reaped here
  return &*slot;
}

std::expected<void, Error> write_request(WorkerProcess& process, const WorkerJobRequest& request) {
  const std::string line = request_line(request);

  // Keep SIGPIPE off this thread for the write so a closed pipe comes back as EPIPE whatever the
  // process-wide disposition, and swallow the signal the failed write left pending.
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  int error = 0;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(process.stdin_fd(), line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }

  if (error == EPIPE && !was_pending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  if (error != 0) return std::unexpected(Error(ErrorCode::write_failed, os_error_text(error)));
  return {};
}

}  // namespace nolvex::worker
