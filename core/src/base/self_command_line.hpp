// The arguments this process was started with.
#pragma once

#include <string>
#include <vector>

namespace nolvex {

// argv as the system keeps it for this process, the name it was started with first; empty when it cannot
// be read.
std::vector<std::string> self_command_line();

}  // namespace nolvex
