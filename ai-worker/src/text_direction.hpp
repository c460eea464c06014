// Which way a line of text runs, and which scripts it holds: for laying out exports and checking that a
// model wrote in the language it was asked for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nolvex::worker_program {

enum class Direction { ltr, rtl };

// How many letters of the text are written right to left (Hebrew, Arabic and the like) and how many left to
// right (Latin and the like), by the Unicode bidirectional classes.
struct StrongLetters {
  std::size_t rtl = 0;
  std::size_t ltr = 0;
};
StrongLetters strong_letters(std::string_view text);

// A line runs the way most of its letters do, the document's way on a tie (or with no letters): a Hebrew
// sentence with an English term in it reads right to left, an English sentence with a Hebrew word left to
// right, whatever the document's direction.
Direction line_direction(std::string_view line, Direction document);

// At least one Hebrew letter (U+05D0..U+05EA) / one Latin letter (A-Z, a-z).
bool has_hebrew_letter(std::string_view text);
bool has_latin_letter(std::string_view text);

// The text without control characters other than line feeds (tabs become spaces, carriage returns go):
// what may be laid out or written into XML.
std::string printable_text(std::string_view text);

// A file name from a title: lower-cased, every run of characters that are neither letters nor digits (of
// any script) made one "-", one "-" dropped at either end; "learning-export" when nothing is left; then
// "." and the extension.
std::string export_file_name(std::string_view title, std::string_view extension);

// Standard Base64 with padding.
std::string encode_base64(std::string_view bytes);

}  // namespace nolvex::worker_program
