/*
 * Starts programs with their standard streams on pipes and builds the test suites' tools on top: a
 * scripted model server, JSON for requests and settings, and helpers that wait for an answer. A
 * child's output is read on demand by the calling thread, while a background thread collects its
 * error output under a mutex. Reaping is recorded in one flag, so the process is waited for and
 * signalled only while its pid is still its own. The model server is such a child: its first
 * output line gives the port, and scripts, gates and recorded requests then go over HTTP control
 * routes.
 */
#include "support.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace nolvex::worker_program::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Reads errno, so it has to run before another call can overwrite it.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Clamped at 0 because poll takes a negative timeout as "wait forever".
int remaining_ms(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

Child::Child(std::vector<std::string> argv, std::vector<std::string> env) {
  std::map<std::string, std::string> vars;
  // Keyed by the text before "=", so a later "NAME=value" replaces the inherited entry instead of
  // standing beside it.
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    vars[entry.substr(0, entry.find('='))] = entry;
  }
  for (auto& entry : env) vars[entry.substr(0, entry.find('='))] = entry;
  // These hold bare pointers into vars and argv, which must stay unchanged until the spawn
  // returns. Both lists end with a null pointer, as exec expects.
  std::vector<char*> envp, args;
  for (auto& [name, entry] : vars) envp.push_back(entry.data());
  envp.push_back(nullptr);
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  int in[2], out[2], err[2];
  // Close-on-exec keeps these descriptors out of every spawned program. The copies dup2 makes on
  // 0, 1 and 2 don't carry the flag, so the child keeps just those.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  // The parent then closes its copies of the child's ends; while it held the write ends, its reads
  // would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // posix_spawn returns its error number, so it is put into errno for fail to report.
  if (rc != 0) {
    errno = rc;
    fail("spawn " + argv[0]);
  }
  in_ = in[1];
  out_ = out[0];
  const int err_fd = err[0];
  // Drained all the time, so a child that logs a lot can't block on a full pipe while a test waits
  // for its standard output.
  err_reader_ = std::thread([this, err_fd] {
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(err_fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(err_mutex_);
      err_.append(buf, static_cast<std::size_t>(n));
    }
    ::close(err_fd);
  });
}

Child::~Child() {
  // The child has to end before the join below: the reader thread leaves its loop at end of file
  // or on a read error.
  if (!reaped_) stop(SIGKILL);
  close_input();
  if (out_ >= 0) ::close(out_);
  if (err_reader_.joinable()) err_reader_.join();
}

void Child::write(std::string_view bytes) {
  // A pipe may take only part of the bytes; the rest goes in the next round.
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("write to the child");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Child::close_input() {
  if (in_ >= 0) ::close(in_);
  // Makes a second call harmless, such as the destructor's after a test closed the input itself.
  in_ = -1;
}

std::optional<std::string> Child::read_line(std::chrono::seconds guard) {
  const auto until = Clock::now() + guard;
  for (;;) {
    // One read may bring several lines: after "a\nb\n" this call returns "a" and the next returns
    // "b" without polling.
    if (const auto nl = out_pending_.find('\n'); nl != std::string::npos) {
      std::string line = out_pending_.substr(0, nl);
      out_pending_.erase(0, nl + 1);
      return line;
    }
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // At end of output, text without a closing line feed is not returned as a line.
    if (n <= 0) return std::nullopt;
    out_pending_.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<worker::WorkerMessage> Child::read_message(std::chrono::seconds guard) {
  auto line = read_line(guard);
  if (!line) return std::nullopt;
  auto message = worker::parse_worker_line(*line);
  // Records a test failure but goes on, so the caller still gets the empty result.
  EXPECT_TRUE(message) << "not a worker message: " << *line;
  return message;
}

bool Child::running() {
  if (reaped_) return false;
  int status = 0;
  // With WNOHANG, 0 means still running; getting the pid back also reaps the child, and its status
  // is not kept.
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) reaped_ = true;
  return r == 0;
}

std::optional<int> Child::wait_exit(std::chrono::seconds guard) {
  const auto until = Clock::now() + guard;
  // The status is handed out once: if the child was already reaped, here or elsewhere, the result
  // is empty at once.
  while (!reaped_) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (Clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

std::string Child::error_text() {
  std::lock_guard lock(err_mutex_);
  return err_;
}

bool Child::wait_for_error_text(std::string_view part, std::chrono::seconds guard) {
  const auto until = Clock::now() + guard;
  while (error_text().find(part) == std::string::npos) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Child::stop(int signal) {
  if (reaped_) return;
  ::kill(pid_, signal);
  int status = 0;
  // This wait has no time limit, so the signal must be one that ends the child.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

// ---- the scripted model server ----

namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // libcurl aborts the transfer when the callback reports fewer bytes than it was given.
  return size * count;
}

// A null body makes a GET, any other a POST.
std::string control(const std::string& host, int port, const std::string& route, const std::string* body) {
  CURL* c = curl_easy_init();
  std::string answer;
  const std::string url = "http://" + host + ":" + std::to_string(port) + route;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
  if (body) {
    // libcurl keeps the pointer without copying, so the body must outlive the transfer.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  // libcurl reports success for HTTP error statuses too, hence the separate check.
  if (rc != CURLE_OK || status != 200)
    throw std::runtime_error("model server control " + route + " failed: " + curl_easy_strerror(rc) + " " + answer);
  return answer;
}

}  // namespace

ModelServer::ModelServer(const json::Value& script, std::string host)
    : host_(std::move(host)), child_({NODE_PATH, MODEL_SERVER_SCRIPT, "--host", host_}) {
  // host_ is declared before child_, so it is ready when the command line is built.
  auto first = child_.read_line();
  if (!first) throw std::runtime_error("the model server did not start: " + child_.error_text());
  port_ = json::parse_json(*first).value().at("port").get<int>();
  if (!script.empty()) this->script(script);
}

// Once this has reaped the server, child_'s own destructor sends no further signal.
ModelServer::~ModelServer() { child_.stop(SIGTERM); }

void ModelServer::script(const json::Value& script) {
  const std::string body = json::write(script);
  control(host_, port_, "/_control/script", &body);
}

void ModelServer::open_gate(const std::string& gate) {
  const std::string body = json::write(json::Value{{"gate", gate}});
  control(host_, port_, "/_control/open", &body);
}

json::Value ModelServer::requests() {
  return json::parse_json(control(host_, port_, "/_control/requests", nullptr)).value();
}

int unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one, which getsockname then reads back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    fail("bind");
  ::close(fd);
  return ntohs(a.sin_port);
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nolvex-worker-program-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (!::mkdtemp(pattern.data())) fail("mkdtemp");
  path = pattern;
}

TempFolder::~TempFolder() {
  // The overload with an error code reports failures there instead of throwing out of a
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string request_line(std::string_view job_id, std::string_view kind, const json::Value& payload) {
  return json::to_text(worker::WorkerJobRequest{std::string(job_id), std::string(kind), payload});
}

json::Value provider(std::string_view base_url, std::string_view model, std::string_view api_key) {
  return json::Value{{"baseUrl", base_url}, {"apiKey", api_key}, {"model", model}};
}

json::Value local_provider_settings(std::string_view base_url, std::string_view model) {
  return json::Value{{"active", "ollama"}, {"providers", {{"ollama", {{"base_url", base_url}, {"model", model}}}}}};
}

namespace {

json::Value reply_rule(json::Value match, const json::Value& answer, int times) {
  // The content is JSON text inside a string, the way a model writes it: {"n":2} is sent as
  // "{\"n\":2}".
  json::Value r{{"match", std::move(match)}, {"reply", {{"content", json::write(answer)}}}};
  if (times) r["times"] = times;
  return r;
}

}  // namespace

json::Value chat_rule(const json::Value& answer, int times) {
  return reply_rule(json::Value{{"path", "/v1/chat/completions"}}, answer, times);
}

json::Value chat_rule(const std::string& contains, const json::Value& answer, int times) {
  return reply_rule(json::Value{{"path", "/v1/chat/completions"}, {"contains", contains}}, answer, times);
}

worker::WorkerMessage final_message(Child& worker, std::string_view job_id, std::string_view kind,
                                    const json::Value& payload) {
  worker.write_line(request_line(job_id, kind, payload));
  // A job that hangs while its keep-alive lines keep coming is a hang all the same.
  const auto until = Clock::now() + kHangGuard;
  for (;;) {
    // Rounded down to whole seconds, so less than one second left already counts as none.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(until - Clock::now());
    auto m = left.count() > 0 ? worker.read_message(left) : std::nullopt;
    if (!m) {
      ADD_FAILURE() << "no answer; standard error:\n" << worker.error_text();
      return {};
    }
    // Progress lines and messages of other jobs are read and dropped.
    if (m->jobId == job_id && m->type != "progress") return *m;
  }
}

std::string dev_answer(Child& dev, std::string& events) {
  auto line = dev.read_line();
  auto status = dev.wait_exit();
  // Death by a signal fails the test; the exit code itself is not checked.
  EXPECT_TRUE(status && WIFEXITED(*status)) << dev.error_text();
  events = dev.error_text();
  return line.value_or("(no answer) " + dev.error_text());
}

}  // namespace nolvex::worker_program::testing
