// Real processes for the worker program's suites: a child with its three streams piped, and the scripted
// model server of testkit/ on loopback.
#pragma once

#include "json/json.hpp"
#include "worker/protocol.hpp"

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nolvex::worker_program::testing {

// Long enough that only a hang trips it; never a measure of speed.
inline constexpr auto kHangGuard = std::chrono::seconds(90);

// A started program; killed and reaped when dropped.
class Child {
 public:
  // `env` entries ("NAME=value") are added to this process's environment, replacing the same names.
  explicit Child(std::vector<std::string> argv, std::vector<std::string> env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void write(std::string_view bytes);
  void write_line(std::string_view line) { write(std::string(line) + "\n"); }
  void close_input();
  // The next line of standard output without its line feed; nothing once it closed or the guard ran out.
  std::optional<std::string> read_line(std::chrono::seconds guard = kHangGuard);
  // The next line read as a worker message; nothing for the end of output or a line that is not one.
  std::optional<worker::WorkerMessage> read_message(std::chrono::seconds guard = kHangGuard);
  bool running();
  // The exit status (as waitpid gives it), or nothing when the guard ran out.
  std::optional<int> wait_exit(std::chrono::seconds guard = kHangGuard);
  // Standard error so far.
  std::string error_text();
  // Waits until standard error holds `part`.
  bool wait_for_error_text(std::string_view part, std::chrono::seconds guard = kHangGuard);
  // Ends it: the signal, then a wait for the exit.
  void stop(int signal);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int in_ = -1, out_ = -1;
  std::string out_pending_;
  std::thread err_reader_;
  std::mutex err_mutex_;
  std::string err_;
};

// testkit/model-server on a loopback address and a random port, ended by its pid when dropped.
class ModelServer {
 public:
  explicit ModelServer(const json::Value& script = json::Value::object(), std::string host = "127.0.0.1");
  ~ModelServer();

  int port() const { return port_; }
  std::string base_url() const { return "http://" + host_ + ":" + std::to_string(port_) + "/v1"; }
  // Replaces the script and forgets the recorded requests.
  void script(const json::Value& script);
  // The requests answered so far: {method, path, headers, body, aborted}.
  json::Value requests();
  // Lets the answers held by `holdUntil` the gate go.
  void open_gate(const std::string& gate);

 private:
  std::string host_;
  Child child_;
  int port_ = 0;
};

// A loopback port nothing listens on (bound, then let go).
int unused_port();

// A folder of its own under the system's temporary folder, removed when dropped.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  std::string path;
};

// The line of one job request.
std::string request_line(std::string_view job_id, std::string_view kind, const json::Value& payload);

// The provider object of a payload.
json::Value provider(std::string_view base_url, std::string_view model, std::string_view api_key = "");

// The provider settings the settings screen stores for a local model server.
json::Value local_provider_settings(std::string_view base_url, std::string_view model);

// A JSON text the test wrote itself.
inline json::Value parse(std::string_view text) { return json::parse_json(text).value(); }

// A rule of the model server's script: chat calls answered with the JSON text of `answer`, `times` calls
// only when that is not 0; the second form only calls whose body holds `contains`.
json::Value chat_rule(const json::Value& answer, int times = 0);
json::Value chat_rule(const std::string& contains, const json::Value& answer, int times = 0);

// Writes one job request and reads the worker's messages up to the job's final one (its result or error),
// which it answers; an empty message, with a failure recorded, when the program stops answering first or the job
// has not ended within kHangGuard.
worker::WorkerMessage final_message(Child& worker, std::string_view job_id, std::string_view kind,
                                    const json::Value& payload);

// The answer line of a developer-tool run once the tool has exited ("(no answer) " and its standard error
// when it printed none); its standard error, the job events, goes to `events`.
std::string dev_answer(Child& dev, std::string& events);

}  // namespace nolvex::worker_program::testing
