#include "commands/dispatcher.hpp"

#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "db/state.hpp"

#include <array>
#include <atomic>
#include <exception>
#include <optional>
#include <vector>

namespace nolvex::commands {
namespace {

constexpr std::size_t kMaxNameLength = 64;

// Names grouped by length, so a lookup compares only names of the caller's length.
struct LengthIndex {
  std::array<std::vector<const CommandEntry*>, kMaxNameLength + 1> by_length;
  LengthIndex() {
    for (const auto& e : command_table())
      if (e.name.size() <= kMaxNameLength) by_length[e.name.size()].push_back(&e);
  }
};

std::atomic<std::uint64_t> next_task_id{1};

std::expected<std::string, std::string> run_body(const CommandEntry& entry, AppHandle& app, const json::Document& args) {
  Args reader(entry.name, args);
  // The lane and the page reorder reads on the word of this flag; the storage holds the command to it.
  std::optional<db::ReadsOnly> reads;
  if (entry.reads) reads.emplace();
  return entry.body(app, reader);
}

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  static const LengthIndex index;
  if (name.size() > kMaxNameLength) return nullptr;
  for (const CommandEntry* e : index.by_length[name.size()])
    if (e->name == name) return e;
  return nullptr;
}

bool dispatch_command(AppHandle& app, Call call) {
  const CommandEntry* entry = find_command(call.name);
  if (!entry) return false;
  run_command(app, *entry, std::move(call));
  return true;
}

void run_command(AppHandle& app, const CommandEntry& command, Call call) {
  const CommandEntry* entry = &command;

  if (entry->kind == CommandKind::sync) {
    std::expected<std::string, std::string> answer;
    try {
      answer = run_body(*entry, app, call.args);
    } catch (const std::exception& e) {
      answer = std::unexpected(std::string(e.what()));
    } catch (...) {
      answer = std::unexpected(std::string("command failed"));
    }
    if (answer)
      call.reply->resolve(std::move(*answer));
    else
      call.reply->reject(std::move(answer.error()));
    return;
  }

  // Async: handled at once; arguments are read by the task, so a bad argument rejects later.
  const std::uint64_t task_id = next_task_id.fetch_add(1);
  app.pool.submit([entry, app, task_id, args = std::move(call.args), reply = std::move(call.reply)]() mutable {
    std::expected<std::string, std::string> answer;
    try {
      answer = run_body(*entry, app, args);
    } catch (const std::exception& e) {
      answer = std::unexpected("task " + std::to_string(task_id) + " panicked with message " +
                               json::debug_quote(e.what()));
    } catch (...) {
      answer = std::unexpected("task " + std::to_string(task_id) + " panicked");
    }
    if (answer)
      reply->resolve(std::move(*answer));
    else
      reply->reject(std::move(answer.error()));
  });
}

}  // namespace nolvex::commands
