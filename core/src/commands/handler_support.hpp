// Small pieces every command handler uses.
#pragma once

#include "commands/args.hpp"
#include "commands/call.hpp"
#include "json/json.hpp"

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
  return std::unexpected("state not managed for field `state` on command `" + std::string(args.command()) + "`");
}

// The operation's value as compact JSON, or its error text unchanged.
template <class T>
Answer answer(std::expected<T, std::string>&& result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return std::string("null");
  } else {
    return json::to_text(*result);
  }
}

}  // namespace nolvex::commands
