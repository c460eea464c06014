// Small pieces every command handler uses.
#pragma once

#include "commands/args.hpp"
#include "commands/call.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

#include <expected>
#include <memory>
#include <string>

namespace nolvex::commands {

using Answer = std::expected<std::string, std::string>;

// A registered state the page never sends. Registration happens before the first call, so a miss is a
// wiring fault of the program, reported rather than crashed on.
template <class T>
std::expected<std::shared_ptr<T>, std::string> state_of(AppHandle& app, const Args& args) {
  if (auto s = app.states.try_get<T>()) return s;
  // Every handler reads its arguments right after taking its states, and a describing reader stops it there.
  if (args.describing()) return std::shared_ptr<T>();
  return std::unexpected("state not managed for field `state` on command `" + std::string(args.command()) + "`");
}

// The one place an error of a lower layer becomes the text the page sees.
inline std::string error_text(std::string text) { return text; }
template <class E>
  requires requires(E e) { std::string(std::move(e.text)); }
std::string error_text(E error) {
  return std::move(error.text);
}

// The operation's value as compact JSON (null for none), or its error's text unchanged.
template <class T, class E>
Answer answer(std::expected<T, E>&& result) {
  if (!result) return std::unexpected(error_text(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return std::string("null");
  } else {
    return json::to_text(*result);
  }
}

// The arguments of the commands that take only the account.
struct AccountArgs {
  std::string accountId;
  static const json::Record<AccountArgs>& json_record();
};

}  // namespace nolvex::commands
