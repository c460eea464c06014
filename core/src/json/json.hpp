// The core's one JSON module: parsing (with duplicate-key tracking), writing by the system's rules, and the
// texts that describe values in reading errors.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::json {

// Objects are std::map, so members iterate in ascending byte order of their names.
using Value = nlohmann::json;

// Deeper documents are refused by every reader: the writer and the readers recurse, and no stored document
// nests this far.
inline constexpr std::size_t kMaxDepth = 128;

// Keys given more than once inside one object, by the object's JSON pointer ("" is the root).
struct DuplicateKeys {
  std::map<std::string, std::set<std::string>> by_pointer;
};

// A parsed text: the value (last duplicate wins) and where duplicates were seen, or null when none were.
struct Document {
  Value value;
  std::shared_ptr<const DuplicateKeys> duplicates;

  Document() = default;
  // A value whose text is not known: no duplicates can be seen in it.
  Document(Value v) : value(std::move(v)) {}
  Document(Value v, std::shared_ptr<const DuplicateKeys> d) : value(std::move(v)), duplicates(std::move(d)) {}

  // The element at an index of an array document, with the duplicates seen inside it.
  Document element(std::size_t index) &&;
};

// One JSON value with nothing but white space around it; on failure the reader's message text.
std::expected<Value, std::string> parse_json(std::string_view text);
std::expected<Document, std::string> parse_document(std::string_view text);

// Shortest text that reads back as the same double, always with a fraction or an exponent ("55.0", "1e21",
// "1e-7", "0.0001"). Non-finite values have no JSON form and come out as "null".
std::string format_float(double value);

// How a reading error names a value it found: "null", "boolean `true`", "integer `7`",
// "floating point `30.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

// A text quoted as the reading errors show it: double quotes with backslash escapes.
std::string debug_quote(std::string_view text);

// The member of an object by name; none when it is absent or the value is not an object.
const Value* member(const Value& object, std::string_view key);

// A number written without fraction or exponent that fits a signed 64-bit integer: 3.0, 3e0 and 2^63 are
// not one.
std::optional<std::int64_t> whole_number(const Value* v);

// The text as a JSON string literal, quotes included.
std::string quoted(std::string_view text);

// Compact writer. Declared records write their members in declaration order through the member calls;
// free-form values go through value(), whose objects come out in ascending byte order of their keys.
class Writer {
 public:
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& integer(std::int64_t n);
  Writer& unsigned_integer(std::uint64_t n);
  Writer& number(double x);
  Writer& boolean(bool b);
  Writer& null();
  Writer& value(const Value& v);
  // A value already written compact by these rules, put in as it stands.
  Writer& written(std::string_view compact);
  // Member helpers for records.
  template <class T>
  Writer& member(std::string_view name, const T& v) {
    key(name);
    write_json(*this, v);
    return *this;
  }

  // Room for this many more bytes: a large answer grown step by step touches fresh memory at every step.
  void reserve(std::size_t more) { out_.reserve(out_.size() + more); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void escape(std::string_view text);
  std::string out_;
  std::vector<bool> need_comma_;
  bool after_key_ = false;
};

// Overloads used by Writer::member and by records that hold plain values.
void write_json(Writer& w, const std::string& v);
void write_json(Writer& w, std::string_view v);
void write_json(Writer& w, const char* v);
void write_json(Writer& w, bool v);
void write_json(Writer& w, std::int64_t v);
void write_json(Writer& w, int v);
void write_json(Writer& w, double v);
void write_json(Writer& w, const Value& v);
template <class T>
void write_json(Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const auto& item : items) write_json(w, item);
  w.end_array();
}
template <class T>
void write_json(Writer& w, const std::optional<T>& v) {
  if (v)
    write_json(w, *v);
  else
    w.null();
}

// Compact text of a free-form value.
std::string write(const Value& v);

// A value and its compact text, made once and shared, never changed: copying one copies no document, and
// writing it puts in the text it was made with.
template <class T>
class Written {
 public:
  explicit Written(T value) : held_(std::make_shared<const Held>(std::move(value))) {}
  const T& operator*() const { return held_->value; }
  const T* operator->() const { return &held_->value; }
  std::string_view text() const { return held_->text; }

 private:
  struct Held {
    explicit Held(T v) : value(std::move(v)) {
      Writer w;
      write_json(w, value);
      text = w.take();
    }
    T value;
    std::string text;
  };
  std::shared_ptr<const Held> held_;
};
template <class T>
void write_json(Writer& w, const Written<T>& v) {
  w.written(v.text());
}
template <class T>
void write_json(Writer& w, const std::vector<Written<T>>& items) {
  std::size_t size = 2 + items.size();
  for (const auto& item : items) size += item.text().size();
  w.reserve(size);
  w.begin_array();
  for (const auto& item : items) w.written(item.text());
  w.end_array();
}

// Compact text of anything that has a write_json overload (records, vectors, plain values).
template <class T>
std::string to_text(const T& v) {
  Writer w;
  write_json(w, v);
  return w.take();
}

// The message text of a failure of the JSON library, for storage operations that pass it on.
std::string json_error_text(const std::exception& e);

}  // namespace nolvex::json
