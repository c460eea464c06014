#include "worker_test_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>

using namespace nolvex;
using namespace nolvex::worker;
using namespace nolvex::worker::testing;
using json::Value;

namespace {

namespace fs = std::filesystem;

fs::path executable_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

TEST(WorkerProcess, DefaultStateNamesTheProgramBesideTheExecutable) {
  WorkerState state = WorkerState::new_default();
  EXPECT_EQ(state.command.program, (executable_folder() / "nolvex-worker").string());
  EXPECT_TRUE(state.command.args.empty());
  EXPECT_FALSE(state.command.cwd);
  EXPECT_FALSE(*state.process.lock().value());
  EXPECT_TRUE(state.cancelled.lock().value()->empty());
  EXPECT_EQ(state.config.poll_interval, std::chrono::milliseconds(100));
  EXPECT_EQ(state.config.idle_limit, std::chrono::seconds(120));
}

// A worker program found through PATH (or the working folder) must never run in place of the one beside
// the executable. A folder without a worker stands in for the executable's: the build folder holds the real
// worker beside the test executables.
TEST(WorkerProcess, NeverFallsBackToAProgramFoundElsewhere) {
  // A decoy on PATH and in the working folder; both are put back however the test ends.
  struct Decoy {
    fs::path dir = fs::temp_directory_path() / ("nolvex-decoy-" + std::to_string(::getpid()));
    fs::path app = dir / "app";  // an installed program's folder, without a worker
    std::string old_path = ::getenv("PATH") ? ::getenv("PATH") : "";
    fs::path old_cwd = fs::current_path();
    Decoy() {
      fs::create_directories(app);
      fs::create_symlink(FAKE_WORKER_PATH, dir / "nolvex-worker");
      ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
      fs::current_path(dir);
    }
    ~Decoy() {
      fs::current_path(old_cwd);
      ::setenv("PATH", old_path.c_str(), 1);
      fs::remove_all(dir);
    }
  } decoy;

  const auto beside = decoy.app / "nolvex-worker";
  for (const std::string& program : {beside.string(), std::string("nolvex-worker")}) {
    FakeRuntime rt({}, program);
    RecordingSink sink;
    auto r = run_job(*rt.state, sink, job("j", Value::object()));
    ASSERT_FALSE(r) << program;
    EXPECT_EQ(r.error(), Error(ErrorCode::spawn_failed,
                               "failed to start worker `" + program + "`: No such file or directory"));
  }
}

TEST(WorkerProcess, DiagnosticLinesGoToStandardErrorWhole) {
  WorkerState state(WorkerCommand{FAKE_WORKER_PATH, {}, {}});
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  auto r = run_job(state, sink, job("diag-1", Value::object(), "test_connection"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(err.rfind("[worker:job] test_connection diag-1 dispatched\n[worker:job] test_connection diag-1 completed in ",
                      0),
            0u)
      << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

TEST(WorkerProcess, WorkerStartsWithTheBrokenPipeSignalAtItsDefault) {
  // The application ignores SIGPIPE and a thread may block it; the worker must get neither.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  sigset_t pipe_set, old_mask;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);

  FakeRuntime rt;
  RecordingSink sink;
  auto r = run_job(*rt.state, sink, job("j", Value::object()));

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->payload->at("sigpipeDefault"), true);
  EXPECT_EQ(r->payload->at("sigpipeBlocked"), false);
}

// With SIGPIPE at its default action in this process, a write to a worker that closed its input still
// comes back as an error instead of ending the process.
TEST(WorkerProcess, WriteToAClosedInputIsAnErrorWhateverTheDisposition) {
  struct sigaction dfl {}, previous {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &previous);

  WorkerCommand command{FAKE_WORKER_PATH, {}, {}};
  std::optional<WorkerProcess> slot;
  auto process = ensure_process(command, slot);
  ASSERT_TRUE(process) << process.error();
  ASSERT_TRUE(write_request(**process, job("close", Value{{"action", "close_stdin"}})));
  std::optional<WorkerMessage> answer;
  ASSERT_EQ(slot->receiver().receive(kHangGuard, answer), MessageChannel::Wait::message);
  auto failed = write_request(**process, job("next", Value::object()));
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error(ErrorCode::write_failed, "Broken pipe"));

  // The worker still runs, so the slot keeps it; dropping the record kills and reaps it.
  const pid_t pid = slot->pid();
  auto again = ensure_process(command, slot);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->pid(), pid);
  slot.reset();
  EXPECT_TRUE(process_gone(pid));
}

TEST(WorkerProcess, AnExitedWorkerIsReplacedWithoutAnError) {
  WorkerCommand command{FAKE_WORKER_PATH, {}, {}};
  std::optional<WorkerProcess> slot;
  auto first = ensure_process(command, slot);
  ASSERT_TRUE(first);
  const pid_t old_pid = (*first)->pid();
  ASSERT_TRUE(write_request(**first, job("bye", Value{{"action", "exit"}})));
  std::optional<WorkerMessage> m;
  while (slot->receiver().receive(kHangGuard, m) == MessageChannel::Wait::message) {
  }
  auto second = ensure_process(command, slot);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE((*second)->pid(), old_pid);
  EXPECT_TRUE(process_gone(old_pid));
}

}  // namespace
