// Reading a command's arguments from the page's arguments object: each command declares one argument
// record, read field by field in its declared order. A required key that is missing, a value of the wrong
// type and a key given twice are refused with the command layer's argument error; an optional key that is
// missing or null has no value; keys a command does not declare are ignored.
#pragma once

#include "json/record.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::commands {

// One key of a command's argument record.
struct ArgumentKey {
  std::string key;
  bool required = false;
  bool operator==(const ArgumentKey&) const = default;
};

class Args {
 public:
  Args(std::string_view command, const json::Document& arguments) : command_(command), arguments_(arguments) {}
  // The arguments are read where they are, so they must outlive the reader.
  Args(std::string_view command, json::Document&& arguments) = delete;

  // A reader that reads nothing: the first read<R>() notes R's keys in `keys` and refuses, so a handler
  // stops before its body. Lets the keys each command reads be listed without running any command.
  static Args describing(std::string_view command, std::vector<ArgumentKey>& keys);

  std::string_view command() const { return command_; }
  bool describing() const { return described_ != nullptr; }

  // The whole arguments object as the declared record R.
  template <json::DeclaredRecord R>
  std::expected<R, std::string> read() const {
    if (described_) {
      for (const auto& field : R::json_record().fields())
        described_->push_back({field.key, field.presence == json::Presence::required});
      return std::unexpected("arguments described, not read");
    }
    R out{};
    for (const auto& field : R::json_record().fields()) {
      const json::Value* v = find(field.key);
      if (!v || (v->is_null() && field.presence != json::Presence::required)) {
        if (field.presence == json::Presence::required) return std::unexpected(missing(field.key));
        field.absent(out);
        continue;
      }
      if (auto err = repeated(field.key)) return std::unexpected(std::move(*err));
      if (auto err = field.read(*v, out, context(field.key))) return std::unexpected(invalid(field.key, *err));
    }
    return out;
  }

  // One argument: a missing key is refused; null is read like any other value (a JSON-typed argument takes
  // it, a text refuses it).
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v) return std::unexpected(missing(key));
    return read_value<T>(key, *v);
  }

  // One optional argument: missing or null is no value.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const json::Value* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = read_value<T>(key, *v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }

  // The argument error for a value of the key that the caller's own check refuses.
  std::string invalid(std::string_view key, const std::string& reason) const;

 private:
  template <class T>
  std::expected<T, std::string> read_value(std::string_view key, const json::Value& v) const {
    if (auto err = repeated(key)) return std::unexpected(std::move(*err));
    T out{};
    if (auto err = json::ValueReader<T>::read(v, out, context(key))) return std::unexpected(invalid(key, *err));
    return out;
  }

  const json::Value* find(std::string_view key) const;
  json::ReadContext context(std::string_view key) const;
  // The argument error for a key the object holds more than once.
  std::optional<std::string> repeated(std::string_view key) const;
  std::string missing(std::string_view key) const;

  std::string_view command_;
  const json::Document& arguments_;
  std::vector<ArgumentKey>* described_ = nullptr;
};

// Unwraps an expected into a new variable, or returns its error from the enclosing function.
#define NOLVEX_TRY(var, expr)                                               \
  auto var##_result = (expr);                                               \
  if (!var##_result) return std::unexpected(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)

}  // namespace nolvex::commands
