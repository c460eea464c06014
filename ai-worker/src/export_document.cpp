/*
 * Binds export documents to JSON, reads a section's free-form chart value into a typed Chart, and
 * bounds the size of a document. chart_of is lenient with single items and strict with the whole:
 * a step or point that does not read is skipped, while a missing type, title or side label, or
 * nothing left to draw, means no chart. Its helpers return nothing for an absent, wrongly typed or
 * unusable value, so callers need a single test.
 */
#include "worker_program/export_document.hpp"

#include "text/text.hpp"

#include <cmath>

namespace nolvex::worker_program {

NOLVEX_JSON_RECORD(ExportSection,
      json::optional("heading", &ExportSection::heading),
      json::with_default("blocks", &ExportSection::blocks, std::vector<std::string>{}),
      json::optional("chart", &ExportSection::chart))

NOLVEX_JSON_RECORD(ExportDocument,
      json::required("format", &ExportDocument::format),
      json::required("title", &ExportDocument::title),
      json::with_default("rtl", &ExportDocument::rtl, false),
      json::required("sections", &ExportDocument::sections),
      json::optional("style", &ExportDocument::style))

namespace {

// The refusal text in check_export_size spells out this limit and the next one, so they have to
// change together.
constexpr std::size_t kMaxSections = 500;
constexpr std::size_t kMaxCharacters = 1'000'000;
constexpr std::size_t kMaxChartItems = 24;

std::optional<std::string> text_at(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string() || text::is_blank(it->get_ref<const std::string&>())) return std::nullopt;
  return std::string(text::trim(it->get_ref<const std::string&>()));
}

std::optional<double> number_at(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_number()) return std::nullopt;
  const double x = it->get<double>();
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

}  // namespace

double Chart::scale() const {
  // Starting at 1 keeps a division by the scale from dividing by zero. Fields a chart kind does
  // not use stay 0 and cannot win: values -8 and 3 give 8, values 0.2 and 0.5 give 1.
  double s = 1;
  for (const auto& p : points) s = std::max({s, std::fabs(p.value), std::fabs(p.left), std::fabs(p.right)});
  return s;
}

std::optional<Chart> chart_of(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto type = text_at(value, "type");
  const auto title = text_at(value, "title");
  if (!type || !title) return std::nullopt;
  Chart chart;
  chart.title = *title;
  // An unknown type becomes bars, so it is read by the bars rules and needs points with a value.
  chart.kind = *type == "flow" ? Chart::Kind::flow : *type == "compare" ? Chart::Kind::compare : Chart::Kind::bars;
  if (chart.kind == Chart::Kind::flow) {
    auto steps = value.find("steps");
    if (steps == value.end() || !steps->is_array()) return std::nullopt;
    // Steps past the 24th are dropped without refusing the chart.
    for (const auto& s : *steps)
      if (s.is_string() && !text::is_blank(s.get_ref<const std::string&>()) && chart.steps.size() < kMaxChartItems)
        chart.steps.emplace_back(text::trim(s.get_ref<const std::string&>()));
    if (chart.steps.empty()) return std::nullopt;
    return chart;
  }
  if (chart.kind == Chart::Kind::compare) {
    auto left = text_at(value, "leftLabel"), right = text_at(value, "rightLabel");
    if (!left || !right) return std::nullopt;
    chart.left_label = *left;
    chart.right_label = *right;
  }
  auto points = value.find("points");
  if (points == value.end() || !points->is_array()) return std::nullopt;
  for (const auto& p : *points) {
    // The cap counts points already accepted, so skipped ones do not use up places.
    if (!p.is_object() || chart.points.size() >= kMaxChartItems) continue;
    Chart::Point point;
    auto label = text_at(p, "label");
    if (!label) continue;
    point.label = *label;
    if (chart.kind == Chart::Kind::compare) {
      auto l = number_at(p, "left"), r = number_at(p, "right");
      // Both sides are needed; a point with one missing would otherwise be drawn with a false 0.
      if (!l || !r) continue;
      point.left = *l;
      point.right = *r;
    } else {
      auto v = number_at(p, "value");
      if (!v) continue;
      point.value = *v;
    }
    chart.points.push_back(std::move(point));
  }
  if (chart.points.empty()) return std::nullopt;
  return chart;
}

std::expected<void, Error> check_export_size(const ExportDocument& document) {
  // Counts code points, not bytes: a Hebrew letter counts as 1 although it takes two bytes in
  // UTF-8.
  std::size_t characters = text::count_code_points(document.title);
  for (const auto& s : document.sections) {
    if (s.heading) characters += text::count_code_points(*s.heading);
    for (const auto& b : s.blocks) characters += text::count_code_points(b);
  }
  // Both limits are inclusive: 500 sections pass, 501 are refused.
  if (document.sections.size() > kMaxSections || characters > kMaxCharacters)
    return std::unexpected(Error(ErrorCode::invalid_request,
                                 "the export document is too large (at most 500 sections and 1,000,000 characters)"));
  return {};
}

}  // namespace nolvex::worker_program
