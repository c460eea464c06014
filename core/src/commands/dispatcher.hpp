// The single entry of every application command the page calls.
#pragma once

#include "commands/call.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace nolvex::commands {

class Args;

// A command's body: reads its arguments and answers compact JSON text, or an error text.
using CommandBody = std::expected<std::string, std::string> (*)(AppHandle&, const Args&);

enum class CommandKind { sync, async };

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  CommandBody body;
  // A sync command that only reads: its place among other such commands does not change what any of them
  // answers, so one may run and be answered before another that came earlier (never before a write). Its
  // body runs with every storage operation a read at one moment that cannot write (db::ReadsOnly).
  bool reads = false;
};

// Looks a name up byte for byte; null for an unknown name. Allocates nothing.
const CommandEntry* find_command(std::string_view name);

// Answers true when the name is an application command (which then answers the call itself: a sync command
// before returning, an async one from the blocking pool), false for any other name (the call is left
// unanswered for the window layer to reject).
bool dispatch_command(AppHandle& app, Call call);

// Runs one known command and answers its call: a sync command before returning, an async one from the pool.
// An exception out of an async body is answered as a failed task ("task {id} panicked with message ...").
void run_command(AppHandle& app, const CommandEntry& command, Call call);

}  // namespace nolvex::commands
