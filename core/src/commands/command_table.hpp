#pragma once

#include "commands/args.hpp"
#include "commands/dispatcher.hpp"

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace nolvex::commands {

// Every application command, sync and async.
std::span<const CommandEntry> command_table();

// The argument keys a command reads, in its record's order, found without running it (its states are not
// needed); an error when its handler does anything else before reading its one argument record.
std::expected<std::vector<ArgumentKey>, std::string> command_argument_keys(const CommandEntry& command);

}  // namespace nolvex::commands
