/*
 * Tracks where a read stands in its document as a JSON Pointer, finds the repeated keys of the
 * object at that path, and words the readers' error texts. Each child() returns an extended copy,
 * so siblings start from the same parent path.
 */
#include "json/record.hpp"

namespace nolvex::json {

namespace {
// Escaping keeps a slash inside a key from reading as a further step: the key "a/b~c" adds
// "a~1b~0c".
void append_escaped(std::string& p, std::string_view key) {
  for (char c : key) {
    if (c == '~')
      p += "~0";
    else if (c == '/')
      p += "~1";
    else
      p += c;
  }
}
}  // namespace

ReadContext ReadContext::child(std::string_view key) const {
  ReadContext c{duplicates, pointer};
  c.pointer += '/';
  append_escaped(c.pointer, key);
  return c;
}

ReadContext ReadContext::child(std::size_t index) const {
  ReadContext c{duplicates, pointer};
  c.pointer += '/';
  c.pointer += std::to_string(index);
  return c;
}

const std::set<std::string>* ReadContext::duplicates_here() const {
  if (!duplicates) return nullptr;
  auto it = duplicates->by_pointer.find(pointer);
  // The set stays owned by the duplicates table, so the result is valid only while that table is.
  return it == duplicates->by_pointer.end() ? nullptr : &it->second;
}

std::string invalid_type(const Value& found, std::string_view wanted) {
  return "invalid type: " + describe(found) + ", expected " + std::string(wanted);
}

std::string expected_one_of(const std::vector<std::string_view>& names) {
  if (names.empty()) return "there are no fields";
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return "expected " + tick(names[0]);
  if (names.size() == 2) return "expected " + tick(names[0]) + " or " + tick(names[1]);
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += tick(names[i]);
  }
  return out;
}

}  // namespace nolvex::json
