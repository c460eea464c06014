// Which way a line of text runs, and which scripts it holds: for laying out exports and checking that a
// model wrote in the language it was asked for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nolvex::worker_program {

enum class Direction { ltr, rtl };

// Which way one line of a document runs. In a right-to-left document a line with any Hebrew letter runs right
// to left: Hebrew notes quote English names and terms freely, and such a line is still a Hebrew sentence.
// Any other line runs the way of its first strong character (a letter of either direction, as the Unicode
// bidirectional classes say), and the document's way when it has none ("12 / 30"). The page's preview
// follows the same rule, so a line stands on the same side in the preview, the PDF and the presentation.
Direction line_direction(std::string_view line, Direction document);

// At least one Hebrew letter (a letter of the Hebrew script) / one Latin letter (A-Z, a-z).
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
