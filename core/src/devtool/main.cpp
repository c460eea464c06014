// nolvex-dev: a developer tool beside the core.
//   nolvex-dev --db FILE open                   open as start-up does; print the schema version
//   nolvex-dev --db FILE call OPERATION [JSON]   open the same way and run one storage operation (the sync
//                                               command of that name) with the command's arguments object
//   nolvex-dev --db FILE invoke NAME [JSON]      call any command as the page would (async ones included; the
//                                               worker is the nolvex-worker beside this program); job events go
//                                               to standard error; JSON "-" is read from standard input
//   nolvex-dev --list                           the commands it knows
//   nolvex-dev --list-arguments                 each command's argument keys: {"name": {"key": required}}
//   nolvex-dev check-draft JSON                 the generated-draft check on one value ("ok" or the error)
//   nolvex-dev check-structure JSON             the inferred-structure check
//   nolvex-dev check-material JSON              the extracted-material check
//   nolvex-dev check-generate-request JSON      read one `generate_exam` request as the command does
// Answers print as compact JSON; failures print "error: TEXT" and exit with status 1.
#include "authoring/draft_check.hpp"
#include "authoring/material_check.hpp"
#include "authoring/requests.hpp"
#include "authoring/structure_check.hpp"
#include "base/allocator.hpp"
#include "base/state_registry.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "db/database.hpp"
#include "db/state.hpp"
#include "worker/event_sink.hpp"
#include "worker/process.hpp"
#include "worker/state.hpp"
#include "worker/temp_folder.hpp"

#include <condition_variable>
#include <exception>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace nolvex;

int usage() {
  std::cerr << "usage: nolvex-dev --db FILE open\n"
               "       nolvex-dev --db FILE call OPERATION [JSON]\n"
               "       nolvex-dev --db FILE invoke NAME [JSON]\n"
               "       nolvex-dev --list | --list-arguments\n"
               "       nolvex-dev check-draft|check-structure|check-material JSON\n"
               "       nolvex-dev check-generate-request JSON\n";
  return 2;
}

int fail(const std::string& text) {
  std::cout << "error: " << text << "\n";
  return 1;
}

class WaitingReply : public commands::Reply {
 public:
  void resolve(std::string json_text) override { set(true, std::move(json_text)); }
  void reject(std::string error_text) override { set(false, std::move(error_text)); }
  std::pair<bool, std::string> wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
    return {ok_, text_};
  }

 private:
  void set(bool ok, std::string text) {
    std::lock_guard lock(mutex_);
    ok_ = ok;
    text_ = std::move(text);
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false, ok_ = false;
  std::string text_;
};

class PrintingSink : public worker::EventSink {
 public:
  void emit(std::string_view event, const worker::WorkerMessage& message) override {
    std::cerr << event << " " << json::to_text(message) << "\n";
  }
};

// A storage operation is a sync command whose only state is the database.
bool is_storage_operation(const commands::CommandEntry& e) {
  return e.kind == commands::CommandKind::sync && e.name != "cancel_job";
}

// Runs one authoring check on a value; the value is parsed as a worker's answer is, a repeated key keeping
// its last value.
int check(const std::string& which, const std::string& text) {
  auto value = json::parse_json(text);
  if (!value) return fail(value.error());
  std::expected<void, authoring::Error> outcome;
  if (which == "check-draft")
    outcome = authoring::validate_generated_exam_draft(*value);
  else if (which == "check-structure")
    outcome = authoring::validate_inferred_structure(*value);
  else
    outcome = authoring::validate_prepared_material(*value);
  if (!outcome) return fail(outcome.error().text);
  std::cout << "ok\n";
  return 0;
}

// Reads a `generate_exam` request with the command's own record; a key given twice is refused, as in a
// command's arguments.
int check_generate_request(const std::string& text) {
  auto request = json::read_text<authoring::GenerateExamRequest>(text);
  if (!request) return fail(request.error());
  std::cout << "ok\n";
  return 0;
}

int run(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "check-generate-request") return check_generate_request(args[1]);
  if (args.size() == 2 && (args[0] == "check-draft" || args[0] == "check-structure" || args[0] == "check-material"))
    return check(args[0], args[1]);
  if (args.size() == 1 && args[0] == "--list") {
    for (const auto& e : commands::command_table())
      std::cout << e.name << (e.kind == commands::CommandKind::async ? " (async)" : "") << "\n";
    return 0;
  }
  if (args.size() == 1 && args[0] == "--list-arguments") {
    json::Writer w;
    w.begin_object();
    for (const auto& e : commands::command_table()) {
      auto keys = commands::command_argument_keys(e);
      if (!keys) return fail(keys.error());
      w.key(e.name).begin_object();
      for (const auto& k : *keys) w.member(k.key, k.required);
      w.end_object();
    }
    w.end_object();
    std::cout << w.take() << "\n";
    return 0;
  }
  if (args.size() < 3 || args[0] != "--db") return usage();
  const std::string& path = args[1];
  const std::string& action = args[2];

  if (action == "open" && args.size() == 3) {
    auto conn = db::open_database(path);
    if (!conn) {
      std::cout << conn.error() << "\n";
      return 1;
    }
    auto version = conn->query_value<std::int64_t>("PRAGMA user_version");
    if (!version) {
      std::cout << db::sql_error_text(version.error()) << "\n";
      return 1;
    }
    std::cout << *version << "\n";
    return 0;
  }

  if ((action == "call" || action == "invoke") && (args.size() == 4 || args.size() == 5)) {
    const std::string& name = args[3];
    const bool developer_only = action == "call" && name == "schema_version";
    const commands::CommandEntry* entry = commands::find_command(name);
    if (!developer_only) {
      if (action == "call" && (!entry || !is_storage_operation(*entry)))
        return fail("unknown operation `" + name + "`");
      if (action == "invoke" && !entry) return fail("Command " + name + " not found");
    }
    // "-" reads the arguments from standard input: one argument of the command line holds at most 128 KiB.
    std::string given = args.size() == 5 ? args[4] : std::string("{}");
    if (given == "-") given.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    auto arguments = json::parse_document(given);
    if (!arguments) return fail(arguments.error());
    if (!arguments->value.is_object()) return fail("the arguments must be one JSON object");
    auto conn = db::open_database(path);
    if (!conn) return fail(conn.error().text);
    auto database = std::make_shared<db::DbState>(std::move(*conn));
    if (developer_only) {
      auto version = db::with_db(*database, [](db::Connection& c) {
        return db::sql_result(c.query_value<std::int64_t>("PRAGMA user_version"));
      });
      if (!version) return fail(version.error().text);
      std::cout << *version << "\n";
      return 0;
    }

    StateRegistry states;
    states.manage(database);
    if (action == "invoke") {
      states.manage(std::make_shared<worker::WorkerState>(worker::WorkerCommand{worker::default_worker_program(), {}, {}}));
      states.manage(std::static_pointer_cast<worker::EventSink>(std::make_shared<PrintingSink>()));
    }
    auto pool = new commands::BlockingPool();  // left running: the process exits right after the answer
    commands::AppHandle app{states, *pool};
    auto reply = std::make_shared<WaitingReply>();
    commands::dispatch_command(app, commands::Call{name, std::move(*arguments), reply});
    auto [ok, text] = reply->wait();
    const int status = ok ? (std::cout << text << "\n", 0) : fail(text);
    // Pool threads and a worker may still be running; leave without tearing anything down, but without
    // leaving an empty private temporary folder behind either.
    std::cout.flush();
    std::cerr.flush();
    worker::remove_private_temp_folder_if_empty();
    std::_Exit(status);
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  nolvex::tune_allocator();
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return run(args);
  } catch (const std::exception& e) {
    std::cout << "error: " << e.what() << "\n";
    return 1;
  }
}
