// The document an export is rendered from, as the page sends it: a title, a direction, sections of text
// blocks (paragraphs of a PDF, bullets of a slide) with an optional chart, and the presentation's style.
#pragma once

#include "json/json.hpp"
#include "json/record.hpp"
#include "worker_program/error.hpp"
#include "worker_program/text_direction.hpp"

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace nolvex::worker_program {

enum class ExportFormat { pdf, pptx };
enum class ExportStyle { classic, warm, dark };

}  // namespace nolvex::worker_program

template <>
struct nolvex::json::EnumNames<nolvex::worker_program::ExportFormat> {
  static constexpr std::array<std::string_view, 2> names{"pdf", "pptx"};
};
template <>
struct nolvex::json::EnumNames<nolvex::worker_program::ExportStyle> {
  static constexpr std::array<std::string_view, 3> names{"classic", "warm", "dark"};
};

namespace nolvex::worker_program {

struct ExportSection {
  std::optional<std::string> heading;
  std::vector<std::string> blocks;
  std::optional<json::Value> chart;  // read by chart_of: a chart that does not read is left out

  static const json::Record<ExportSection>& json_record();
};

struct ExportDocument {
  ExportFormat format = ExportFormat::pdf;
  std::string title;
  bool rtl = false;
  std::vector<ExportSection> sections;
  std::optional<ExportStyle> style;  // presentations only; "classic" when absent

  static const json::Record<ExportDocument>& json_record();
  Direction direction() const { return rtl ? Direction::rtl : Direction::ltr; }
};

// A slide chart as learning answers carry it: "flow" (steps), "compare" (two labelled values per point) or
// any other type, drawn as bars of one value per point.
struct Chart {
  enum class Kind { flow, compare, bars };
  Kind kind = Kind::bars;
  std::string title;
  std::vector<std::string> steps;
  std::string left_label, right_label;
  struct Point {
    std::string label;
    double value = 0, left = 0, right = 0;
  };
  std::vector<Point> points;

  // The largest absolute value drawn, at least 1: the length of a full bar.
  double scale() const;
};

// The chart of a section when it reads as one with something to draw: a title, and steps (flow) or points
// with finite numbers. Anything else is no chart.
std::optional<Chart> chart_of(const json::Value& value);

// Refuses a document too large to render: more than 500 sections or 1,000,000 characters of text.
std::expected<void, Error> check_export_size(const ExportDocument& document);

}  // namespace nolvex::worker_program
