/*
 * Turns JSON text into values and values back into compact text. Parsing runs the library's event
 * parser into Builder, which assembles the tree, records repeated keys by JSON pointer and keeps
 * the failure details that reader_message then rewords with a line and column. Writing goes
 * through Writer, whose calls append to one output string and share the comma state, so begin,
 * key, value and end calls must come in document order. Floats take one path, format_float, both
 * in written JSON and in the descriptions made for messages.
 */
#include "json/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace nolvex::json {
namespace {

// Builds the value like the library's own DOM parser, but notes keys that repeat inside one object and
// remembers enough of the failure to report it with a line and column.
class Builder : public nlohmann::json_sax<Value> {
 public:
  Value root;
  // Stays null until a key repeats, so null means that no object had a duplicate.
  std::shared_ptr<DuplicateKeys> duplicates;
  std::string error;
  bool depth_exceeded = false;

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Value::object()); }
  bool key(string_t& k) override {
    // The parser reports keys only inside an open object, so the stack is not empty here.
    Frame& top = stack_.back();
    auto& members = top.value->get_ref<Value::object_t&>();
    // A repeated key finds its existing slot, and the value that follows overwrites it:
    // `{"a":1,"a":2}` ends with 2, and `a` is noted as a duplicate.
    auto [it, inserted] = members.try_emplace(std::move(k));
    if (!inserted) {
      if (!duplicates) duplicates = std::make_shared<DuplicateKeys>();
      duplicates->by_pointer[pointer()].insert(it->first);
    }
    top.member = &it->second;
    top.key = &it->first;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }

  // Only stores the details; returning false ends the parse, and the wording is made later, when
  // the whole text is at hand. A stop for depth does not come through here, so position_ is then
  // still 0.
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    position_ = position;
    last_token_ = last_token;
    library_message_ = ex.what();
    return false;
  }

  std::size_t position_ = 0;
  std::string last_token_;
  std::string library_message_;
  // What was open when the parse stopped, for the "EOF while parsing ..." wording.
  bool in_object() const { return !stack_.empty() && stack_.back().value->is_object(); }
  bool in_array() const { return !stack_.empty() && stack_.back().value->is_array(); }

 private:
  // One open container. The pointers reach into the tree under root and stay valid because a
  // parent receives no new element or key until its open child has closed.
  struct Frame {
    Value* value;
    Value* member = nullptr;  // the slot of the last key read in an object
    const std::string* key = nullptr;
  };
  std::vector<Frame> stack_;

  // Finds where the next value goes: the root, a new last element of the open array, or the member
  // of the key just read. An array gets a null placeholder first so that there is an address to
  // fill.
  Value* slot() {
    if (stack_.empty()) return &root;
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      top.value->push_back(nullptr);
      return &top.value->back();
    }
    return top.member;
  }
  bool put(Value&& v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(Value&& v) {
    // Checked before anything is stored: kMaxDepth containers may be open at once, and the next
    // opening bracket stops the parse.
    if (stack_.size() >= kMaxDepth) {
      depth_exceeded = true;
      return false;
    }
    // The empty container is placed in the tree before its address is pushed, so its children are
    // built in place and closing it only pops the frame.
    Value* s = slot();
    *s = std::move(v);
    stack_.push_back(Frame{s});
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  // JSON pointer of the innermost open container.
  std::string pointer() const {
    std::string p;
    // Each frame but the last contributes the step to its child. For the repeat in
    // `{"a":[{"b":1,"b":2}]}` the outer object gives `/a` and the array, holding one element,
    // gives `/0`, so the result is `/a/0`. The root container has the empty pointer.
    for (std::size_t i = 0; i + 1 < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      p += '/';
      if (f.value->is_array()) {
        p += std::to_string(f.value->size() - 1);
      } else {
        for (char c : *f.key) {
          // In a JSON pointer `~` and `/` inside a key must be escaped, or a key `a/b` would read
          // as two steps.
          if (c == '~')
            p += "~0";
          else if (c == '/')
            p += "~1";
          else
            p += c;
        }
      }
    }
    return p;
  }
};

std::string line_column(std::string_view text, std::size_t position) {
  std::size_t line = 1, column = 0;
  std::size_t end = std::min(position, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Recognises the library's failures by phrases in its messages, so a change in that wording
// changes the result. The order of the tests matters, since one message can hold several of the
// phrases.
std::string reader_message(const Builder& b, std::string_view text) {
  const std::size_t pos = b.position_;
  if (b.depth_exceeded) return "recursion limit exceeded" + line_column(text, pos);
  const std::string& m = b.library_message_;
  std::string reason;
  // A literal cut short by the end of the text ("nul") counts as running out of input, not as a bad value.
  bool cut_literal = false;
  if (pos >= text.size() && m.find("invalid literal") != std::string::npos && !b.last_token_.empty()) {
    // With `nul` at the end of the text the token is a prefix of `null` and counts as cut short;
    // `nulx` is not, and stays a bad value.
    for (std::string_view lit : {"null", "true", "false"})
      if (lit.starts_with(b.last_token_)) cut_literal = true;
  }
  const bool at_end = cut_literal || m.find("unexpected end of input") != std::string::npos;
  // The leading `; ` is needed: "unexpected end of input" contains "expected end of input" too,
  // but means the opposite case.
  if (m.find("; expected end of input") != std::string::npos) {
    // One complete value was read and something other than white space follows it.
    reason = "trailing characters";
  } else if (m.find("invalid string") != std::string::npos && m.find("control character") != std::string::npos) {
    reason = "control character (\\u0000-\\u001F) found while parsing a string";
  } else if (m.find("surrogate") != std::string::npos || m.find("\\u") != std::string::npos) {
    reason = "invalid unicode code point";
  } else if (m.find("ill-formed UTF-8") != std::string::npos) {
    reason = "invalid unicode code point";
  } else if (m.find("forbidden character after backslash") != std::string::npos) {
    reason = "invalid escape";
  } else if (at_end || m.find("missing closing quote") != std::string::npos) {
    // Only an open string reports a missing quote; the last token may be an earlier, complete string.
    if (m.find("missing closing quote") != std::string::npos)
      reason = "EOF while parsing a string";
    else if (b.in_object())
      reason = "EOF while parsing an object";
    else if (b.in_array())
      reason = "EOF while parsing a list";
    else
      reason = "EOF while parsing a value";
  } else if (m.find("expected ':'") != std::string::npos) {
    // From here on the text did not run out: a message can name both the end of input and an
    // expected `}`, and the branch above has already taken those.
    reason = "expected `:`";
  } else if (m.find("expected '}'") != std::string::npos) {
    reason = "expected `,` or `}`";
  } else if (m.find("expected ']'") != std::string::npos) {
    reason = "expected `,` or `]`";
  } else if (m.find("expected string literal") != std::string::npos) {
    reason = "key must be a string";
  } else if (m.find("invalid number") != std::string::npos || m.find("invalid literal") != std::string::npos) {
    reason = "invalid number";
    // Number and literal failures share a branch; a bad literal gets the more general wording.
    if (m.find("invalid literal") != std::string::npos) reason = "expected value";
  } else {
    reason = "expected value";
  }
  return reason + line_column(text, pos);
}

}  // namespace

std::expected<Document, std::string> parse_document(std::string_view text) {
  // The library skips a leading byte-order mark; only white space may stand around the value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value" + line_column(text, 1));
  Builder b;
  bool ok = false;
  try {
    // The last argument makes the parse strict, so text after the first value is a failure. The
    // result is false both for a syntax error and when Builder itself returns false.
    ok = Value::sax_parse(text.begin(), text.end(), &b, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (!ok) {
    if (b.depth_exceeded) {
      // The builder stops the parse itself; count the position by the opening brackets read so far.
      std::size_t depth = 0, pos = 0;
      // Brackets inside strings do not nest, so the scan follows quotes and skips the character
      // after a backslash; otherwise `"\""` would seem to end early.
      bool in_string = false, escaped = false;
      for (; pos < text.size(); ++pos) {
        char c = text[pos];
        if (in_string) {
          if (escaped)
            escaped = false;
          else if (c == '\\')
            escaped = true;
          else if (c == '"')
            in_string = false;
        } else if (c == '"') {
          in_string = true;
        } else if (c == '[' || c == '{') {
          // Uses the same limit as Builder, so it stops at the bracket that was refused.
          if (++depth > kMaxDepth) break;
        } else if (c == ']' || c == '}') {
          // Cannot go below zero: the text before the refused bracket was accepted by the parser,
          // so each closing bracket had its opening one.
          --depth;
        }
      }
      // Turns the index into a count that includes the bracket. If the limit were 2, `[[[` would
      // stop at index 2 and report column 3.
      b.position_ = pos + 1;
    }
    return std::unexpected(reader_message(b, text));
  }
  return Document{std::move(b.root), std::move(b.duplicates)};
}

// Consumes the document: the element is moved out, and the duplicate notes below it are rebased so
// that it becomes the root. An index outside the array throws from `at`.
Document Document::element(std::size_t index) && {
  Value v = std::move(value.at(index));
  if (!duplicates) return Document(std::move(v));
  const std::string prefix = "/" + std::to_string(index);
  auto inside = std::make_shared<DuplicateKeys>();
  // For index 1, `/1` becomes the empty pointer and `/1/a` becomes `/a`. Testing for the prefix
  // with a slash keeps `/10` from matching.
  for (auto& [pointer, keys] : duplicates->by_pointer) {
    if (pointer == prefix)
      inside->by_pointer.emplace("", keys);
    else if (pointer.starts_with(prefix + "/"))
      inside->by_pointer.emplace(pointer.substr(prefix.size()), keys);
  }
  // Keeps the rule that a document without repeated keys carries no duplicates object.
  if (inside->by_pointer.empty()) return Document(std::move(v));
  return Document(std::move(v), std::move(inside));
}

// Drops the record of repeated keys, so the last value wins silently; a caller that must refuse
// repeats needs parse_document.
std::expected<Value, std::string> parse_json(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  return std::move(doc->value);
}

// Takes the shortest digits that read back as the same double and lays them out as plain decimals
// or with an exponent. JSON has no form for infinity or NaN, so these become `null`.
std::string format_float(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exp10 = 0;
  // from_chars does not accept a leading plus sign, so it is stepped over; a minus sign is read
  // normally.
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  // Whole numbers below 10^16 keep a `.0` that marks them as floats: 1e15 has one digit and k =
  // 15, giving `1000000000000000.0`, while 1e16 has kk = 17 and is written `1e16`.
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // Small values down to 0.00001 stay plain: there kk is -4, so four zeros precede the 1. For
    // 0.000001 kk is -5, and the result is `1e-6`.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    // The exponent counts from the first digit: 1.5e20 has digits 15 and kk = 21, so it is written
    // `1.5e20`.
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Null means that the value is not an object or lacks the key; a member holding JSON null still
// gives a pointer. The pointer refers into the object and lasts no longer than it.
const Value* member(const Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The parser keeps integers above the signed range as unsigned ones.
std::optional<std::int64_t> whole_number(const Value* v) {
  // True for signed and unsigned integers but not for floats, so 3 is accepted and 3.0 is not.
  if (!v || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    // 9223372036854775807 is the largest value accepted; one more would not fit the signed result.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  return v->get<std::int64_t>();
}

// Scalars are described with their value, arrays and objects by kind alone, which keeps a message
// short however large the value is.
std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case Value::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "unit";
  }
}

// ---- Writer ----

void Writer::before_value() {
  // A value right after its key takes no comma, since the key already dealt with it.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // Holds one flag for each open container, false until its first item. In `{"a":1,"b":2}` key `a`
  // finds false and sets it, and key `b` finds true and writes the comma. At the top level the
  // stack is empty and no comma is written.
  if (!need_comma_.empty()) {
    if (need_comma_.back()) out_ += ',';
    need_comma_.back() = true;
  }
}

Writer& Writer::begin_object() {
  // Must precede the push: the comma belongs to the enclosing container, whose flag is still on
  // top here.
  before_value();
  out_ += '{';
  need_comma_.push_back(false);
  return *this;
}
Writer& Writer::end_object() {
  // Needs a matching begin call, as popping an empty stack is undefined. The enclosing container's
  // flag was already set when this one began.
  need_comma_.pop_back();
  out_ += '}';
  return *this;
}
Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  need_comma_.push_back(false);
  return *this;
}
Writer& Writer::end_array() {
  need_comma_.pop_back();
  out_ += ']';
  return *this;
}
Writer& Writer::key(std::string_view name) {
  before_value();
  escape(name);
  out_ += ':';
  after_key_ = true;
  return *this;
}
Writer& Writer::string(std::string_view text) {
  before_value();
  escape(text);
  return *this;
}
Writer& Writer::integer(std::int64_t n) {
  before_value();
  // The longest signed or unsigned 64-bit integer takes 20 characters, so 24 leave room and the
  // conversion cannot fail.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
  return *this;
}
Writer& Writer::unsigned_integer(std::uint64_t n) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
  return *this;
}
Writer& Writer::number(double x) {
  before_value();
  out_ += format_float(x);
  return *this;
}
Writer& Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}

// Recurses once for each level of nesting, using the same calls as hand-written output, so commas
// come out right even when the value sits inside a larger document.
Writer& Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return null();
    case Value::value_t::boolean: return boolean(v.get<bool>());
    case Value::value_t::number_integer: return integer(v.get<std::int64_t>());
    case Value::value_t::number_unsigned: return unsigned_integer(v.get<std::uint64_t>());
    case Value::value_t::number_float: return number(v.get<double>());
    case Value::value_t::string: return string(v.get_ref<const std::string&>());
    case Value::value_t::array:
      begin_array();
      for (const auto& item : v) value(item);
      return end_array();
    case Value::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      return end_object();
    default: return null();
  }
}

// Appends the text unchecked apart from the comma before it, so it must be exactly one complete
// JSON value.
Writer& Writer::written(std::string_view compact) {
  before_value();
  out_ += compact;
  return *this;
}

void Writer::escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  // Start of the stretch not yet copied. For `a"b` the quote at index 1 flushes `a`, writes the
  // escape and sets run to 2; the append after the loop adds `b`.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\f': out_ += "\\f"; break;
      case '\n': out_ += "\\n"; break;
      case '\r': out_ += "\\r"; break;
      case '\t': out_ += "\\t"; break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xf];
    }
  }
  out_.append(text.data() + run, text.size() - run);
  out_ += '"';
}

std::string quoted(std::string_view text) {
  Writer w;
  w.string(text);
  return w.take();
}

void write_json(Writer& w, const std::string& v) { w.string(v); }
void write_json(Writer& w, std::string_view v) { w.string(v); }
// Without this overload a string literal would convert to bool in preference to string_view and be
// written as `true`.
void write_json(Writer& w, const char* v) { w.string(v); }
void write_json(Writer& w, bool v) { w.boolean(v); }
void write_json(Writer& w, std::int64_t v) { w.integer(v); }
// Without this overload a plain int would be ambiguous between the bool, 64-bit and double
// versions.
void write_json(Writer& w, int v) { w.integer(v); }
void write_json(Writer& w, double v) { w.number(v); }
void write_json(Writer& w, const Value& v) { w.value(v); }

std::string write(const Value& v) {
  Writer w;
  w.value(v);
  return w.take();
}

std::string json_error_text(const std::exception& e) {
  // The library prefixes its own bracketed code ("[json.exception.type_error.316] "); callers want the words.
  std::string_view m = e.what();
  if (m.starts_with("[json.exception.")) {
    // If the closing bracket is not found, the message is returned whole.
    auto close = m.find("] ");
    if (close != std::string_view::npos) m.remove_prefix(close + 2);
  }
  return std::string(m);
}

}  // namespace nolvex::json
