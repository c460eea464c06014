// A connection test from end to end, as the settings screen's button makes it: `nolvex-dev invoke run_job`
// (the developer tool opens the database, starts nolvex-worker beside it, the worker asks the model server
// for its models) against the scripted model server of testkit/ on loopback. Also the worker alone: started,
// one connection test, ended. Each run is one repetition, so the median is the median of single runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Started {
  pid_t pid = -1;
  int in = -1;   // its standard input, or -1
  int out = -1;  // its standard output
};

// Starts a program (looked up through PATH when `search`) with its standard input and output piped and
// its standard error dropped.
std::optional<Started> start(const std::vector<std::string>& argv, bool search = false) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Started s;
  const int rc = search ? ::posix_spawnp(&s.pid, args[0], &actions, nullptr, args.data(), environ)
                        : ::posix_spawn(&s.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return std::nullopt;
  }
  s.in = in[1];
  s.out = out[0];
  return s;
}

// Reads up to the first line feed, or to the end when `whole`.
std::string read_from(int fd, bool whole) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (!whole && text.find('\n') != std::string::npos) break;
  }
  return text;
}

void finish(Started& s, int signal = 0) {
  if (s.in >= 0) ::close(s.in);
  if (signal) ::kill(s.pid, signal);
  int status = 0;
  while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(s.out);
}

// The scripted model server for the whole program run, ended by its pid at exit.
struct ModelServer {
  Started process;
  int port = 0;
  ModelServer() {
    auto s = start({"node", NOLVEX_SOURCE_DIR "/testkit/model-server/server.mjs"}, true);
    if (!s) return;
    process = *s;
    const std::string first = read_from(process.out, false);
    const auto colon = first.find(':');
    if (colon != std::string::npos) port = std::stoi(first.substr(colon + 1));
  }
  ~ModelServer() {
    if (process.pid > 0) finish(process, SIGTERM);
  }
};

ModelServer& server() {
  static ModelServer s;
  return s;
}

struct TempDatabase {
  fs::path dir = fs::temp_directory_path() / ("nolvex-bench-connection-" + std::to_string(::getpid()));
  TempDatabase() { fs::create_directories(dir); }
  ~TempDatabase() { fs::remove_all(dir); }
  std::string file() const { return (dir / "nolvex.sqlite3").string(); }
};

TempDatabase& database() {
  static TempDatabase d;
  return d;
}

std::string payload() {
  return R"({"baseUrl":"http://127.0.0.1:)" + std::to_string(server().port) + R"(/v1","apiKey":"","model":"m"})";
}

std::string dev_invoke() {
  auto s = start({NOLVEX_BINARY_DIR "/nolvex-dev", "--db", database().file(), "invoke", "run_job",
                  R"({"request":{"jobId":"bench","kind":"test_connection","payload":)" + payload() + "}}"});
  if (!s) return "";
  ::close(s->in);
  s->in = -1;
  std::string out = read_from(s->out, true);
  finish(*s);
  return out;
}

bool ready(benchmark::State& state) {
  if (!fs::exists(NOLVEX_BINARY_DIR "/nolvex-worker")) {
    state.SkipWithError("nolvex-worker is not built");
    return false;
  }
  if (server().port == 0) {
    state.SkipWithError("the scripted model server did not start (is node on PATH?)");
    return false;
  }
  return true;
}

void BM_ConnectionTestThroughDevTool(benchmark::State& state) {
  if (!ready(state)) return;
  if (!fs::exists(database().file())) dev_invoke();  // the database is made once, outside the measure
  for (auto _ : state) {
    const std::string out = dev_invoke();
    if (out.find(R"("ok":true)") == std::string::npos) {
      state.SkipWithError(("unexpected answer: " + out).c_str());
      return;
    }
  }
}
BENCHMARK(BM_ConnectionTestThroughDevTool)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(40)->ReportAggregatesOnly(true);

void BM_ConnectionTestOnAFreshWorker(benchmark::State& state) {
  if (!ready(state)) return;
  const std::string line = R"({"jobId":"bench","kind":"test_connection","payload":)" + payload() + "}\n";
  for (auto _ : state) {
    auto s = start({NOLVEX_BINARY_DIR "/nolvex-worker"});
    if (!s || ::write(s->in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      state.SkipWithError("could not start the worker");
      return;
    }
    const std::string answer = read_from(s->out, false);
    finish(*s);
    if (answer.find(R"("ok":true)") == std::string::npos) {
      state.SkipWithError(("unexpected answer: " + answer).c_str());
      return;
    }
  }
}
BENCHMARK(BM_ConnectionTestOnAFreshWorker)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(40)->ReportAggregatesOnly(true);

}  // namespace
