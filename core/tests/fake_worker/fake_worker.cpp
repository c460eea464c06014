// A scripted stand-in for the worker program. It reads job lines on standard input and answers each by
// the "action" of the job's payload:
//   echo (default)    result {raw: the request line as read, line feed included, pid, sigpipeDefault,
//                     sigpipeBlocked}
//   progress          `count` progress messages "step 1".., then a result {pid}
//   error             an error message, with payload.message when given
//   lines             payload.lines written as they are, each followed by payload.ending (default "\n");
//                     payload.exitAfter ends the program afterwards
//   silent            one progress {pid}, then nothing
//   exit              one progress {pid}, then exit with payload.code
//   invalid_utf8      one progress {pid} (or with payload.afterResult a result {pid}), then a line that is
//                     not UTF-8; keeps reading jobs
//   close_stdin       closes its standard input, answers a result {pid}, then waits to be killed
//   other_ids         one progress {pid}, then messages of another job id every payload.everyMs
//   wait_file         one progress {pid}, waits until payload.path exists, then a result {pid}
//   stderr_flood      payload.bytes bytes (not UTF-8) on standard error, then a result {pid}
//   late              a result, then payload.count progress lines of the same job after payload.delayMs
// Jobs whose payload carries the page's input ({input, ...}, built by the core) take the action from the input
// object itself, or from the JSON text of its `question`; an input without one is echoed.
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace {

using nlohmann::json;

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(3);
    done += static_cast<std::size_t>(n);
  }
}

void send(const json& message) { write_all(1, message.dump() + "\n"); }

json msg(const std::string& job_id, const std::string& type) { return json{{"jobId", job_id}, {"type", type}}; }

json pid_payload() { return json{{"pid", static_cast<long>(::getpid())}}; }

void progress_with_pid(const std::string& job_id) {
  json m = msg(job_id, "progress");
  m["payload"] = pid_payload();
  send(m);
}

void sleep_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

[[noreturn]] void wait_to_be_killed() {
  for (;;) ::pause();
}

void handle(const std::string& raw) {
  json request = json::parse(raw, nullptr, false);
  if (request.is_discarded() || !request.is_object()) return;
  const std::string job_id = request.value("jobId", "");
  json payload = request.value("payload", json());
  if (payload.is_object() && !payload.contains("action") && payload.contains("input")) {
    const json& input = payload["input"];
    if (input.is_object() && input.contains("action")) {
      payload = input;
    } else if (input.is_object() && input.value("question", json()).is_string()) {
      json inner = json::parse(input["question"].get<std::string>(), nullptr, false);
      if (inner.is_object() && inner.contains("action")) payload = inner;
    }
  }
  const std::string action = payload.is_object() ? payload.value("action", "echo") : "echo";

  if (action == "echo") {
    struct sigaction current {};
    sigaction(SIGPIPE, nullptr, &current);
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    json m = msg(job_id, "result");
    m["payload"] = pid_payload();
    m["payload"]["raw"] = raw;
    m["payload"]["sigpipeDefault"] = current.sa_handler == SIG_DFL;
    m["payload"]["sigpipeBlocked"] = sigismember(&mask, SIGPIPE) == 1;
    send(m);
  } else if (action == "progress") {
    const int count = payload.value("count", 1);
    for (int i = 1; i <= count; ++i) {
      json m = msg(job_id, "progress");
      m["message"] = "step " + std::to_string(i);
      send(m);
    }
    json m = msg(job_id, "result");
    m["payload"] = pid_payload();
    send(m);
  } else if (action == "error") {
    json m = msg(job_id, "error");
    if (payload.contains("message")) m["message"] = payload["message"];
    send(m);
  } else if (action == "lines") {
    const std::string ending = payload.value("ending", "\n");
    std::string out;
    for (const auto& line : payload["lines"]) out += line.get<std::string>() + ending;
    write_all(1, out);
    if (payload.value("exitAfter", false)) _exit(0);
  } else if (action == "silent") {
    progress_with_pid(job_id);
  } else if (action == "exit") {
    progress_with_pid(job_id);
    _exit(payload.value("code", 0));
  } else if (action == "invalid_utf8") {
    if (payload.value("afterResult", false)) {
      json m = msg(job_id, "result");
      m["payload"] = pid_payload();
      send(m);
    } else {
      progress_with_pid(job_id);
    }
    write_all(1, std::string("{\"jobId\":\"") + job_id + "\",\"type\":\"\xff\xfe\"}\n");
  } else if (action == "close_stdin") {
    ::close(0);
    json m = msg(job_id, "result");
    m["payload"] = pid_payload();
    send(m);
    wait_to_be_killed();
  } else if (action == "other_ids") {
    progress_with_pid(job_id);
    const long every = payload.value("everyMs", 20L);
    for (;;) {
      send(msg("someone-else", "progress"));
      sleep_ms(every);
    }
  } else if (action == "wait_file") {
    progress_with_pid(job_id);
    const std::string path = payload.value("path", "");
    struct stat st {};
    while (::stat(path.c_str(), &st) != 0) sleep_ms(2);
    json m = msg(job_id, "result");
    m["payload"] = pid_payload();
    send(m);
  } else if (action == "stderr_flood") {
    const long bytes = payload.value("bytes", 1L << 20);
    const std::string chunk(4096, '\xff');
    for (long done = 0; done < bytes; done += static_cast<long>(chunk.size())) write_all(2, chunk);
    json m = msg(job_id, "result");
    m["payload"] = pid_payload();
    send(m);
  } else if (action == "late") {
    json m = msg(job_id, "result");
    m["payload"] = pid_payload();
    send(m);
    sleep_ms(payload.value("delayMs", 0L));
    for (int i = 0; i < payload.value("count", 3); ++i) send(msg(job_id, "progress"));
  }
}

}  // namespace

int main() {
  std::string pending;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl + 1);
      pending.erase(0, nl + 1);
      handle(line);
    }
  }
}
