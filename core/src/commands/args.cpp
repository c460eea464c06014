/*
 * Looks up single arguments for the header's read templates and words their refusals. A key not
 * found becomes a missing-key error or an absent optional there; a found key is checked for
 * repetition before its value is read.
 */
#include "commands/args.hpp"

#include "commands/handler_support.hpp"

namespace nolvex::commands {

Args Args::describing(std::string_view command, std::vector<ArgumentKey>& keys) {
  // Static because the reader keeps only a reference to its document, which must outlive this
  // call.
  static const json::Document nothing;
  Args args(command, nothing);
  args.described_ = &keys;
  return args;
}

const json::Value* Args::find(std::string_view key) const {
  const json::Value& object = arguments_.value;
  // Arguments that are no object hold no keys: required ones are refused as missing, optional ones
  // stay absent.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

json::ReadContext Args::context(std::string_view key) const {
  if (!arguments_.duplicates) return {};
  return json::ReadContext{arguments_.duplicates.get(), {}}.child(key);
}

std::optional<std::string> Args::repeated(std::string_view key) const {
  // Asks at the root path, so this concerns keys repeated in the arguments object itself;
  // context() hands the value's reader the path one step down.
  const json::ReadContext root{arguments_.duplicates.get(), {}};
  const auto* here = root.duplicates_here();
  if (!here || !here->contains(std::string(key))) return std::nullopt;
  return invalid(key, "duplicate field `" + std::string(key) + "`");
}

std::string Args::missing(std::string_view key) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: command " +
         std::string(command_) + " missing required key " + std::string(key);
}

std::string Args::invalid(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason;
}

NOLVEX_JSON_RECORD(AccountArgs, json::required("accountId", &AccountArgs::accountId))

}  // namespace nolvex::commands
