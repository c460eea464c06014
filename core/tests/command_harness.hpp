// A command layer over a fresh database file, called as the page calls it, for the command tests; with a
// worker program of the test's own and a recording event sink for the job commands.
#pragma once

#include "base/state_registry.hpp"
#include "call_capture.hpp"
#include "commands/blocking_pool.hpp"
#include "commands/call.hpp"
#include "commands/dispatcher.hpp"
#include "db/database.hpp"
#include "db/state.hpp"
#include "db_test_support.hpp"
#include "worker_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace nolvex::testing {

struct CommandHarness {
  db::testing::TempDir dir;
  StateRegistry states;
  commands::BlockingPool pool;
  commands::AppHandle app{states, pool};
  std::shared_ptr<db::DbState> database;

  CommandHarness() {
    auto conn = db::open_database(dir / "nolvex.sqlite3");
    if (!conn) throw std::runtime_error(conn.error().text);
    database = std::make_shared<db::DbState>(std::move(*conn));
    states.manage(database);
  }

  // A synchronous command: answered inside the call.
  std::shared_ptr<CapturedReply> call(const std::string& name, const std::string& args_json) {
    auto reply = std::make_shared<CapturedReply>();
    auto args = json::parse_document(args_json);
    EXPECT_TRUE(args) << args_json;
    EXPECT_TRUE(commands::dispatch_command(app, commands::Call{name, std::move(*args), reply})) << name;
    EXPECT_TRUE(reply->answered()) << name;
    return reply;
  }

  std::string ok(const std::string& name, const std::string& args_json) {
    auto r = call(name, args_json);
    EXPECT_TRUE(r->ok()) << name << ": " << r->text();
    return r->text();
  }

  // The account's provider: a local model server, stored as the settings screen stores it.
  void use_local_provider(const std::string& account, const std::string& base_url = "http://127.0.0.1:11434/v1",
                          const std::string& model = "llama3") {
    const json::Value settings{{"active", "ollama"}, {"providers", {{"ollama", {{"base_url", base_url}, {"model", model}}}}}};
    ok("set_provider_settings", json::write(json::Value{{"accountId", account}, {"settings", settings}}));
  }
};

// The job commands' harness: `call` dispatches and waits for the answer, as an async command answers later.
struct WorkerCommandHarness : CommandHarness {
  std::shared_ptr<worker::WorkerState> workers;
  std::shared_ptr<worker::testing::RecordingSink> sink = std::make_shared<worker::testing::RecordingSink>();

  // Registers the worker program (its diagnostic lines dropped) and the sink, as start-up registers them.
  void run_workers(worker::WorkerCommand program, worker::WorkerRuntimeConfig config = {}) {
    config.diagnostics = [](std::string_view) {};
    use_workers(std::make_shared<worker::WorkerState>(std::move(program), std::move(config)));
  }
  // The same with the scripted fake worker.
  void run_fake_worker() { use_workers(std::move(worker::testing::FakeRuntime().state)); }

 private:
  void use_workers(std::shared_ptr<worker::WorkerState> state) {
    workers = std::move(state);
    states.manage(workers);
    states.manage(std::static_pointer_cast<worker::EventSink>(sink));
  }

 public:

  std::shared_ptr<CapturedReply> start(const std::string& name, const json::Value& args) {
    auto reply = std::make_shared<CapturedReply>();
    EXPECT_TRUE(commands::dispatch_command(app, commands::Call{name, json::Document(args), reply})) << name;
    return reply;
  }
  // "ok <answer>" or "error <text>".
  static std::string outcome(CapturedReply& reply) {
    EXPECT_TRUE(reply.wait());
    return (reply.ok() ? "ok " : "error ") + reply.text();
  }
  std::string call(const std::string& name, const json::Value& args) { return outcome(*start(name, args)); }

  // "event:type:message" of each message of the job, in order.
  std::vector<std::string> trace(const std::string& job_id) const {
    std::vector<std::string> out;
    for (const auto& e : sink->events())
      if (e.message.jobId == job_id) out.push_back(e.event + ":" + e.message.type + ":" + e.message.message.value_or(""));
    return out;
  }
  bool worker_started() {
    auto slot = workers->process.lock();
    return slot && **slot;
  }
};

// Bytes as the page sends an upload: standard Base64 with padding.
inline std::string base64_text(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t g = 0;
    for (std::size_t k = 0; k < 3; ++k) g = g << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? a[g >> (18 - 6 * k) & 63] : '=';
  }
  return out;
}

}  // namespace nolvex::testing
