// Reading a command's arguments from the page's arguments object.
#pragma once

#include "json/record.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nolvex::commands {

class Args {
 public:
  Args(std::string_view command, const json::Value& object) : command_(command), object_(object) {}

  std::string_view command() const { return command_; }

  // A required argument: a missing key is refused; null is read like any other value (a JSON-typed argument
  // takes it, a text refuses it).
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v) return std::unexpected(missing(key));
    auto r = json::read<T>(*v);
    if (!r) return std::unexpected(invalid(key, r.error()));
    return r;
  }

  // An optional argument: missing or null is no value.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = json::read<T>(*v);
    if (!r) return std::unexpected(invalid(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

 private:
  const json::Value* find(std::string_view key) const {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  std::string missing(std::string_view key) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: command " +
           std::string(command_) + " missing required key " + std::string(key);
  }
  std::string invalid(std::string_view key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason;
  }

  std::string_view command_;
  const json::Value& object_;
};

// Unwraps an expected into a new variable, or returns its error from the enclosing function.
#define NOLVEX_TRY(var, expr)                                               \
  auto var##_result = (expr);                                               \
  if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)

}  // namespace nolvex::commands
