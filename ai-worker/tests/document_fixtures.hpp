// Small documents made by the tests themselves: PDF pages drawn with cairo, DOCX and PPTX archives written
// with libzip, and archives made to expand far beyond any real document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nolvex::worker_program::testing {

// A PDF with one page per entry, each line of the page drawn as text.
std::string make_pdf(const std::vector<std::vector<std::string>>& pages);

// A ZIP archive of the given (name, content) entries, deflated.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries);

// A DOCX whose body holds the given WordprocessingML inside <w:body>.
std::string make_docx(const std::string& body_xml);
// A paragraph of one run: <w:p><w:r><w:t>text</w:t></w:r></w:p> (the text is escaped).
std::string docx_paragraph(const std::string& text);

// A PPTX with the given slides, each (number, text of its paragraphs).
std::string make_pptx(const std::vector<std::pair<int, std::vector<std::string>>>& slides);

// A DOCX whose word/document.xml expands to `expanded` bytes from a few hundred kilobytes.
std::string zip_bomb_docx(std::uint64_t expanded);

// A ZIP archive listing `count` empty entries besides a valid word/document.xml.
std::string many_entries_docx(std::size_t count);

std::string xml_escape(const std::string& text);

// LibreOffice converting `source` to `format` (its --convert-to argument) into `out_dir`, with a profile of its
// own in `profile_dir`, so that conversions can run at once. It runs in a process group of its own, which is
// ended by its id once the conversion is over or has outlived the guard: nothing of it stays behind.
struct OfficeRun {
  bool finished = false;  // it ended by itself before the guard
  int status = -1;        // its exit code, or -1 when it did not exit normally
  std::string output;     // standard output and error together
};
OfficeRun convert_with_office(const std::string& source, const std::string& format, const std::string& out_dir,
                              const std::string& profile_dir);

}  // namespace nolvex::worker_program::testing
