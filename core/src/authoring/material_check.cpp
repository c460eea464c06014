/*
 * Reads the value into the strict record first and measures the text second, so a wrong shape and
 * a wrong length come back as different errors.
 */
#include "authoring/material_check.hpp"

#include "text/text.hpp"

namespace nolvex::authoring {

NOLVEX_JSON_STRICT_RECORD(PreparedMaterialShape, json::required("text", &PreparedMaterialShape::text),
                          json::required("truncated", &PreparedMaterialShape::truncated))

std::expected<void, Error> validate_prepared_material(const json::Value& value) {
  auto shape = json::read<PreparedMaterialShape>(value);
  if (!shape) return std::unexpected(material_reading_error(shape.error()));
  // Measured in code points, not bytes, and exactly 50,000 still passes.
  if (text::is_blank(shape->text) || text::count_code_points(shape->text) > kMaxMaterialText)
    return std::unexpected(Error(ErrorCode::material_text_length));
  return {};
}

}  // namespace nolvex::authoring
