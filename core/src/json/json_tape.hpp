// Stored documents read in one pass into a flat list of values, for the operations that read thousands of
// large documents and look at a handful of values in each (the progress snapshot). Building a tree of the
// JSON library for every exam and grading document costs ten times more than the whole snapshot may.
//
// A tape accepts exactly the texts json::parse_json accepts: one value with white space around it, strict
// grammar, well-formed UTF-8, paired surrogate escapes, finite numbers, at most 128 nested containers, no
// byte-order mark, and (as there) a NUL byte after the value ends the text. Numbers keep the reader's kinds: an integer written without a sign is unsigned, one with
// a minus sign signed, one beyond 64 bits a float, anything with a fraction or exponent a float. Of keys
// given twice in one object the last one counts, as in the parsed tree.
//
//   JsonTape tape;
//   if (!tape.read(text)) return skip;
//   JsonView exam = tape.root();
//   for (JsonView section : exam["sections"].elements()) ... section["itemCount"].count() ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::json {

class JsonTape;

// One value of a tape, or none (a missing member, an index past the end). Valid while its tape is unchanged.
class JsonView {
 public:
  enum class Kind : std::uint8_t { missing, null, boolean, signed_integer, unsigned_integer, floating, string, array, object };

  JsonView() = default;

  Kind kind() const;
  bool present() const { return kind() != Kind::missing; }
  bool is_null() const { return kind() == Kind::null; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }
  bool is_number() const;
  // The boolean true, nothing else.
  bool is_true() const;

  // Any number as a 64-bit float; 0 for anything else.
  double number() const;
  // A JSON integer that is not negative; none for floats (5.0 included) and everything else.
  std::optional<std::uint64_t> count() const;

  // The member of an object (the last one of a key given twice), or none.
  JsonView operator[](std::string_view key) const;
  // Several members in one pass over the object, in the order of the keys asked for.
  template <std::size_t N>
  std::array<JsonView, N> members(const std::array<std::string_view, N>& keys) const {
    std::array<JsonView, N> found{};
    find_members(keys.data(), found.data(), N);
    return found;
  }
  // Elements of an array or members of an object.
  std::size_t size() const;

  // The text of a string with its escapes resolved; "" for anything else.
  std::string text() const;
  // Whether this is a string whose text is exactly `s`.
  bool text_equals(std::string_view s) const;

  class Iterator {
   public:
    JsonView operator*() const { return JsonView(tape_, index_); }
    Iterator& operator++();
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    friend class JsonView;
    Iterator(const JsonTape* tape, std::size_t index) : tape_(tape), index_(index) {}
    const JsonTape* tape_;
    std::size_t index_;
  };
  struct Range {
    Iterator first, last;
    Iterator begin() const { return first; }
    Iterator end() const { return last; }
  };
  // The elements of an array; empty for anything else.
  Range elements() const;

 private:
  friend class JsonTape;
  JsonView(const JsonTape* tape, std::size_t index) : tape_(tape), index_(index) {}
  void find_members(const std::string_view* keys, JsonView* found, std::size_t n) const;
  const JsonTape* tape_ = nullptr;
  std::size_t index_ = 0;
};

class JsonTape {
 public:
  // Reads the text, replacing what the tape held. False when the system's reader would refuse the text; the
  // tape is then empty. The text must outlive every view taken of it.
  bool read(std::string_view text);
  JsonView root() const { return nodes_.empty() ? JsonView() : JsonView(this, 0); }

  // One node per value; a member of an object carries its key, so a member costs one node, not two.
  // Offsets are 32 bits: a stored text never reaches 4 GiB (the engine's limit is far below).
  struct Node {
    JsonView::Kind kind;
    bool flag;             // boolean: its value; string: holds escapes
    bool key_escaped;      // member of an object: its key holds escapes
    std::uint32_t end;     // index just past this value and everything inside it
    std::uint32_t key_offset;  // member of an object: first byte of its key after the quote
    std::uint32_t key_length;
    std::uint32_t offset;  // string: first byte after the opening quote
    union {
      std::uint32_t length;  // string: bytes between the quotes
      std::uint32_t count;   // array, object: elements or members
      std::int64_t signed_value;
      std::uint64_t unsigned_value;
      double float_value;
    };
  };

 private:
  friend class JsonView;
  std::string_view text_;
  std::vector<Node> nodes_;
};

}  // namespace nolvex::json
