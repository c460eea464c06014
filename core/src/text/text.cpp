/*
 * Walks UTF-8 text one code point at a time with ICU and works on byte offsets, so results are
 * slices or copies of the original bytes. Trimming, normalizing and counting share
 * next_code_point, which hides malformed input behind U+FFFD. The validity check and the JSON
 * escaper call U8_NEXT themselves because they must tell malformed bytes from a real U+FFFD.
 */
#include "text/text.hpp"

#include <cstring>

#include <unicode/ucasemap.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>
#include <stdexcept>

namespace nolvex::text {
namespace {

// Decodes one code point at i (advancing i); a malformed sequence yields U+FFFD and one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  int32_t idx = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), idx, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(idx);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    // Decodes on a copy of the offset, so start still points at the first character that is not a
    // space when the loop breaks.
    std::size_t next = start;
    if (!is_white_space(next_code_point(s, next))) break;
    start = next;
  }
  // Scan forward remembering where the last non-space code point ends, so multi-byte spaces at the end go too.
  std::size_t end = start, i = start;
  while (i < s.size()) {
    const char32_t c = next_code_point(s, i);
    if (!is_white_space(c)) end = i;
  }
  // "  a b " gives start 2 and end 5, so "a b"; for text of only white space both equal s.size()
  // and the view is empty.
  return s.substr(start, end - start);
}

std::string to_lower(std::string_view s) {
  if (s.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) throw std::runtime_error("case mapping unavailable");
  // Lower case can be longer than its source: U+0130 takes two bytes and becomes three. The spare
  // bytes usually avoid a second pass.
  std::string out(s.size() + 8, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), s.data(),
                                           static_cast<int32_t>(s.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the full length needed, so the second attempt has a buffer of
      // exactly that size.
      out.assign(static_cast<std::size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) throw std::runtime_error("case mapping failed");
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  throw std::runtime_error("case mapping failed");
}

NormalizedEnglish normalize_english(std::string_view s) {
  NormalizedEnglish out;
  out.display.reserve(s.size());
  bool pending_space = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(s, i);
    if (is_white_space(c)) {
      // A space is only noted here and written before the next visible character. Leading space is
      // dropped because display is still empty, trailing space because nothing follows: " a \t b "
      // becomes "a b".
      pending_space = !out.display.empty();
      continue;
    }
    if (pending_space) {
      out.display += ' ';
      pending_space = false;
    }
    out.display.append(s.substr(start, i - start));
  }
  out.english_key = to_lower(out.display);
  return out;
}

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0, i = 0;
  while (i < s.size()) {
    next_code_point(s, i);
    ++n;
  }
  return n;
}

// Code points above U+FFFF need a surrogate pair and count as two, so "a" followed by U+1F600
// gives 3.
std::size_t count_utf16_units(std::string_view s) {
  std::size_t n = 0, i = 0;
  while (i < s.size()) n += next_code_point(s, i) > 0xFFFF ? 2 : 1;
  return n;
}

bool is_valid_utf8(std::string_view s) {
  int32_t i = 0;
  const int32_t len = static_cast<int32_t>(s.size());
  while (i < len) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, len, c);
    if (c < 0) return false;
  }
  return true;
}

void append_json_escaping_beyond_ascii(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto escape = [&](uint32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };
  const int32_t len = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < len) {
    // ASCII goes over in runs, found eight bytes at a time: answers are megabytes of it.
    int32_t run = i;
    for (uint64_t word; run + 8 <= len; run += 8) {
      std::memcpy(&word, s.data() + run, 8);
      // A byte beyond ASCII has its high bit set, so one mask tests eight bytes in either byte
      // order. The byte loop below then finds the exact end of the run.
      if (word & 0x8080808080808080ULL) break;
    }
    while (run < len && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    out.append(s.data() + i, static_cast<std::size_t>(run - i));
    i = run;
    if (i == len) break;
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, len, c);
    if (c < 0) {
      out.append(s.substr(start, i - start));
    } else if (c > 0xFFFF) {
      escape(U16_LEAD(c));
      escape(U16_TRAIL(c));
    } else {
      escape(static_cast<uint32_t>(c));
    }
  }
}

}  // namespace nolvex::text
