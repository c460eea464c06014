// The executable's start-up: framework, setup hook, command dispatcher, the context built on its own thread,
// then the event loop for the rest of the run.
#pragma once

namespace nolvex::app {

inline constexpr unsigned long kStartupStackSize = 8UL * 1024 * 1024;
inline constexpr int kFatalExitStatus = 101;

// Returns never: the process ends with the event loop's exit code, or with status 101 and the cause on
// standard error when the start fails.
[[noreturn]] void run();

}  // namespace nolvex::app
