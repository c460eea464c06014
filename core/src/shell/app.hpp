// The application object of our window framework: its fixed context, the registry of shared state, and the
// routing of command calls from the page. No window-system type appears here, so the setup hook and the
// routing are tested without a display.
#pragma once

#include "base/state_registry.hpp"
#include "commands/call.hpp"
#include "shell/context.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nolvex::shell {

class App;

// Runs once on the main thread after the window exists and before the first command is dispatched.
using SetupHook = std::function<std::expected<void, std::string>(App&)>;

// Answers true when the name is one of the application's commands (and then answers the call itself).
using InvokeHandler = std::function<bool(App&, commands::Call)>;

class App {
 public:
  explicit App(std::shared_ptr<const Context> context, InvokeHandler handler = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return *context_; }
  StateRegistry& state() { return state_; }

  // One command call from a page of ours. A "plugin:" name goes to the plugin commands (none is granted yet,
  // so each is refused); any other name to the invoke handler, and an unknown one is rejected.
  void invoke(commands::Call call);

 private:
  std::shared_ptr<const Context> context_;
  InvokeHandler handler_;
  StateRegistry state_;
};

}  // namespace nolvex::shell
