/*
 * Answers questions about text by walking its Unicode code points: which way a line runs, whether
 * it holds Hebrew, what may be printed, and what a title becomes as a file name. The helpers
 * decode and encode UTF-8 around ICU's character tables. The Latin check and Base64 work on plain
 * bytes instead.
 */
#include "worker_program/text_direction.hpp"

#include "text/text.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <optional>

namespace nolvex::worker_program {

namespace {

// Calls `f` with each code point of a valid UTF-8 text.
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    // U8_NEXT gives a negative value for malformed bytes; the replacement character keeps callers
    // from ever seeing one.
    if (c < 0) c = 0xFFFD;
    f(c);
  }
}

void append_utf8(std::string& out, UChar32 c) {
  // Four bytes hold the longest UTF-8 form of a code point.
  char buf[4];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, error);
  if (!error) out.append(buf, static_cast<std::size_t>(len));
}

bool letter_or_digit(UChar32 c) {
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace

Direction line_direction(std::string_view line, Direction document) {
  // Must come before the first-letter rule: a line that opens with "PDF" and goes on in Hebrew
  // would otherwise run left to right.
  if (document == Direction::rtl && has_hebrew_letter(line)) return Direction::rtl;
  std::optional<Direction> first;
  for_each_code_point(line, [&](UChar32 c) {
    // The walk cannot be stopped from in here, so later characters are skipped once the first
    // strong one is found.
    if (first) return;
    switch (u_charDirection(c)) {
      case U_LEFT_TO_RIGHT:
        first = Direction::ltr;
        break;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        first = Direction::rtl;
        break;
      default:
        break;
    }
  });
  return first.value_or(document);
}

bool has_hebrew_letter(std::string_view text) {
  bool found = false;
  for_each_code_point(text, [&](UChar32 c) {
    UErrorCode status = U_ZERO_ERROR;
    found = found || (u_isalpha(c) && uscript_getScript(c, &status) == USCRIPT_HEBREW);
  });
  return found;
}

bool has_latin_letter(std::string_view text) {
  for (char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return false;
}

std::string printable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](UChar32 c) {
    if (c == '\t') {
      out += ' ';
    } else if (c == '\n' || (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && c != 0xFFFE && c != 0xFFFF)) {
      append_utf8(out, c);
    }
  });
  return out;
}

std::string export_file_name(std::string_view title, std::string_view extension) {
  const std::string lower = text::to_lower(text::trim(title));
  std::string slug;
  bool in_gap = false;
  for_each_code_point(lower, [&](UChar32 c) {
    if (letter_or_digit(c)) {
      // The dash waits for the next letter or digit, so "Hello, World!" becomes "hello-world" with
      // nothing trailing.
      if (in_gap && !slug.empty()) slug += '-';
      in_gap = false;
      append_utf8(slug, c);
    } else {
      in_gap = true;
    }
  });
  // Runs at either end never became a "-".
  if (slug.empty()) slug = "learning-export";
  return slug + "." + std::string(extension);
}

std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = 0;
    // Missing bytes count as zero. The unsigned cast stops a byte of 0x80 or more from spreading
    // its sign bit over the group.
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // n bytes fill n + 1 characters and "=" fills the rest: the single byte "M" (0x4D) gives
    // indexes 19 and 16, so "TQ==".
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[group >> (18 - 6 * k) & 63] : '=';
  }
  return out;
}

}  // namespace nolvex::worker_program
