// Unicode text helpers shared by every area of the core. Texts are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nolvex::text {

// Unicode White_Space (not only ASCII): U+0009..000D, 0020, 0085, 00A0, 1680, 2000..200A, 2028, 2029,
// 202F, 205F, 3000.
bool is_white_space(char32_t c);

// Empty or only white space. Never changes the text.
bool is_blank(std::string_view s);

// Without white space at either end.
std::string_view trim(std::string_view s);

// Full Unicode lower case (root locale), e.g. final sigma in "ΣΑΣ" -> "σας".
std::string to_lower(std::string_view s);

// An English entry as shown (white-space runs collapsed to one space, none at the ends) and its key
// (the display form lower-cased), which decides when two words are the same word.
struct NormalizedEnglish {
  std::string display;
  std::string english_key;
};
NormalizedEnglish normalize_english(std::string_view s);

// Lengths in the unit a rule names.
std::size_t count_code_points(std::string_view s);
std::size_t count_utf16_units(std::string_view s);

// True when s is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// Appends s to out with every well-formed character beyond ASCII written as a JSON escape (\uXXXX, a surrogate
// pair beyond U+FFFF); ASCII and bytes that are not well-formed UTF-8 are copied as they stand. Inside JSON
// text this keeps every parsed value.
void append_json_escaping_beyond_ascii(std::string& out, std::string_view s);

}  // namespace nolvex::text
