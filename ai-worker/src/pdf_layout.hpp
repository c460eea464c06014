// A PDF page's words put back into the order they are read. A PDF keeps glyphs where they stand, not the order
// they were written in: lines are found from the words' positions, paragraphs and table cells from the lines,
// and each paragraph is read in its own direction.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "worker_program/text_direction.hpp"

namespace nolvex::worker_program {

// One word as poppler's word boxes give it: its characters in the order they stand from left to right, and its
// box in coordinates where the text runs left to right and lines follow each other downwards.
struct PageWord {
  std::string text;
  double left = 0, top = 0, right = 0, bottom = 0;
  bool space_after = false;
  // Where each UTF-16 unit of the text stands across the line (the left and right of its box), when poppler
  // says.
  std::vector<std::pair<double, double>> units;
};

// Whether a text holds a right-to-left letter or one of the embedding marks poppler wraps right-to-left runs in.
bool holds_right_to_left(std::string_view utf8);

// The text of a band of the page (from `top` to `bottom`, in the words' coordinates) as poppler's raw order gives
// it: the characters in the order the producer wrote them, but for each word's right-to-left run, which poppler
// turns around and wraps in U+202B ... U+202C, and the spaces and line feeds poppler puts between words.
using WrittenText = std::function<std::string(double top, double bottom)>;

// The words' text in reading order, one line per line of the page, without a line feed at the end. Table rows
// keep their cells together, in the row's own direction. With `written`, a pointed line's marks go with the
// letters they were written with.
std::string reading_text(std::vector<PageWord> words, const WrittenText& written = {});

// The same, for a page that sets text of more than one line beside other text (columns, table cells of several
// lines), which read line by line across the page would interleave; nothing for any other page.
std::optional<std::string> side_by_side_text(std::vector<PageWord> words, const WrittenText& written = {});

// One line of a paragraph written in `paragraph`'s direction, turned from the order its characters stand on the
// page (left to right) into the order they are read. The line may also come as poppler's page text writes it, with
// embedding marks standing for that order; no mark is left in the result. A left-to-right line without
// right-to-left characters comes back unchanged.
std::string logical_line(std::string_view line, Direction paragraph);

}  // namespace nolvex::worker_program
