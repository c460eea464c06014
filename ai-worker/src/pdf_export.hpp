// An export document as a PDF: A4 pages of a title, section headings and paragraphs, each line laid out in
// its own direction (Hebrew, English and lines that mix them), pages broken between lines so that no heading
// ends a page and no paragraph leaves a single line behind or ahead, page numbers at the foot. The fonts
// come from fontconfig (Noto Sans and Noto Sans Hebrew, DejaVu Sans where they are missing) and are
// embedded as subsets.
#pragma once

#include "worker_program/error.hpp"
#include "worker_program/export_document.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::worker_program {

// The file's bytes.
std::expected<std::string, Error> render_pdf(const ExportDocument& document);

// Numbers as a chart shows them: whole numbers without a fraction, others with at most four significant
// digits ("12", "-6", "2.5", "0.3333").
std::string chart_number(double value);

// The text lines of a block: paragraphs are separated by blank lines; within a paragraph every line is
// kept, and a line that begins with "- " is a bullet item (its text without the marker).
struct BlockLine {
  std::string text;
  bool bullet = false;
};
std::vector<std::vector<BlockLine>> block_paragraphs(std::string_view block);

}  // namespace nolvex::worker_program
