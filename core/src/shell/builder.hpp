// Assembling and running the application: plugins, the setup hook, the invoke handler, then the window and
// the event loop on the calling thread.
#pragma once

#include "shell/app.hpp"
#include "shell/context.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::shell {

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  // Runs on the calling thread once the event loop has ended, before a restart starts the new program.
  Builder& at_loop_end(std::function<void()> hook);
  // Lets WebKitWebDriver drive the window. Honoured only by builds with test hooks; ignored otherwise.
  Builder& allow_automation(bool allow);

  // Builds the application from the context, creates its windows (whose pages begin to load), calls the
  // setup hook and runs the event loop until the last window closes. The loop's exit code, or the fatal text
  // that ended the start (the framework could not start, or the setup hook failed).
  std::expected<int, std::string> run(Context context);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  InvokeHandler invoke_;
  std::function<void()> loop_end_;
  bool automation_ = false;
};

}  // namespace nolvex::shell
