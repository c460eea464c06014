/*
 * Checks an inferred structure in two passes: strict records refuse a wrong shape and keep the
 * cause of the failed reading, then the limits are applied, each broken one giving the same
 * structure_out_of_limits.
 */
#include "authoring/structure_check.hpp"

#include "text/text.hpp"

namespace nolvex::authoring {

NOLVEX_JSON_STRICT_RECORD(InferredSectionShape, json::required("title", &InferredSectionShape::title),
                          json::required("type", &InferredSectionShape::type),
                          json::required("count", &InferredSectionShape::count))

NOLVEX_JSON_STRICT_RECORD(InferredStructureShape, json::required("sections", &InferredStructureShape::sections),
                          json::optional("answerStyleNotes", &InferredStructureShape::answerStyleNotes),
                          json::required("detectedLanguage", &InferredStructureShape::detectedLanguage),
                          json::required("truncated", &InferredStructureShape::truncated))

namespace {

// Blank text fails whatever its length, and the limit itself passes: a title of 120 code points is
// accepted, one of 121 is not.
bool within(std::string_view s, std::size_t most) { return !text::is_blank(s) && text::count_code_points(s) <= most; }

}  // namespace

std::expected<void, Error> validate_inferred_structure(const json::Value& value) {
  auto shape = json::read<InferredStructureShape>(value);
  if (!shape) return std::unexpected(structure_reading_error(shape.error()));
  const Error out_of_limits(ErrorCode::structure_out_of_limits);
  if (shape->sections.empty()) return std::unexpected(out_of_limits);
  for (const auto& section : shape->sections) {
    if (!within(section.title, kMaxInferredTitle)) return std::unexpected(out_of_limits);
    // Both ends are included: 1 and 30 pass, 0 and 31 fail.
    if (section.count < kMinInferredCount || section.count > kMaxInferredCount) return std::unexpected(out_of_limits);
  }
  // Absent notes pass; blank ones are refused rather than treated as absent.
  if (shape->answerStyleNotes && !within(*shape->answerStyleNotes, kMaxAnswerStyleNotes))
    return std::unexpected(out_of_limits);
  return {};
}

}  // namespace nolvex::authoring
