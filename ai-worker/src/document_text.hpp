// The text of an uploaded sample or material document (PDF, DOCX, PPTX), for the model or for the learner.
// Documents come from the learner's disk and may be hostile: the file is read once into memory within the
// upload limit, and everything that can expand (zip entries, XML trees) is capped so that an oversized or
// crafted file ends with an error instead of exhausting memory or disk.
#pragma once

#include "worker_program/error.hpp"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace nolvex::worker_program {

enum class DocumentType { pdf, docx, pptx };

// "pdf", "docx" or "pptx" as the core names them; nothing for any other text.
std::expected<DocumentType, Error> document_type(std::string_view file_type);

// The same limit as the core's upload limit.
inline constexpr std::size_t kMaxDocumentBytes = 15'728'640;
// What the text parts of an office document may expand to, all parts together, and how many entries its
// archive may list. Real documents stay far below both.
inline constexpr std::size_t kMaxExpandedBytes = 24u << 20;
inline constexpr std::size_t kMaxArchiveEntries = 10'000;
// The memory an office part's XML tree may take.
inline constexpr std::size_t kMaxXmlTreeBytes = 96u << 20;
// The text handed on: at most this many code points.
inline constexpr std::size_t kMaxDocumentText = 50'000;

// The file's bytes: a regular file (a link is not followed) of at most kMaxDocumentBytes.
std::expected<std::string, Error> read_sample_file(const std::string& path);

// The document's text in reading order, paragraphs separated by a blank line, before any cut. Reading may
// stop once there is plenty (`more` then says that some of the document was left unread).
struct RawText {
  std::string text;
  bool more = false;
};
std::expected<RawText, Error> document_text(std::string_view bytes, DocumentType type);
// The parts of document_text, for their own tests.
std::expected<RawText, Error> pdf_text(std::string_view bytes);
std::expected<RawText, Error> office_text(std::string_view bytes, DocumentType type);

struct CappedText {
  std::string text;
  bool truncated = false;
};

// The first `max_points` code points of a UTF-8 text, and whether anything was cut.
CappedText cap_text(std::string_view text, std::size_t max_points = kMaxDocumentText);

// Line endings made "\n", control characters other than tab and line feed dropped, trailing blanks of each
// line removed, runs of blank lines made one, the whole trimmed; then cut to `max_points` code points.
CappedText tidy_text(std::string_view text, std::size_t max_points = kMaxDocumentText);

// The text of a sample file: read, extracted and tidied. A document without any text fails with
// "no_extractable_text".
std::expected<CappedText, Error> sample_file_text(const std::string& path, DocumentType type);

}  // namespace nolvex::worker_program
