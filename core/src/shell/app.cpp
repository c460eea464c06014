#include "shell/app.hpp"

namespace nolvex::shell {

App::App(std::shared_ptr<const Context> context, InvokeHandler handler)
    : context_(std::move(context)), handler_(std::move(handler)) {}

void App::invoke(commands::Call call) {
  if (call.name.starts_with("plugin:")) {
    call.reply->reject("Command " + call.name + " not allowed by ACL");
    return;
  }
  auto reply = call.reply;
  std::string name = call.name;
  if (!handler_ || !handler_(*this, std::move(call))) reply->reject("Command " + name + " not found");
}

}  // namespace nolvex::shell
