#pragma once

#include "commands/dispatcher.hpp"

#include <span>

namespace nolvex::commands {

// Every application command, sync and async.
std::span<const CommandEntry> command_table();

}  // namespace nolvex::commands
