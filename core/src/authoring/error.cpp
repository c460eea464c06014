/*
 * Builds the texts of the authoring errors in two ways: a code with a fixed text finds it in a
 * table, and the others join a prefix and a reason in with_reason, each through a function that
 * pairs the code with its prefix.
 */
#include "authoring/error.hpp"

#include <array>
#include <string>

namespace nolvex::authoring {
namespace {

// Serves both as a whole text and as the start of structure_reading_error's prefix, so the two
// wordings stay alike.
constexpr std::string_view kStructureFailed = "inferred structure failed validation";

constexpr std::array kFixedTexts{
    CodeText<ErrorCode>{ErrorCode::structure_out_of_limits, kStructureFailed},
    CodeText<ErrorCode>{ErrorCode::material_text_length, "material extraction failed validation: invalid text length"},
};

Error with_reason(ErrorCode code, std::string_view prefix, std::string_view reason) {
  std::string text(prefix);
  text += reason;
  return Error(code, std::move(text));
}

}  // namespace

std::string_view fixed_text(ErrorCode code) { return text_in(kFixedTexts, code); }

Error draft_error(std::string_view reason) {
  return with_reason(ErrorCode::draft_invalid, "generated draft failed validation: ", reason);
}

Error structure_reading_error(std::string_view reading_error) {
  return with_reason(ErrorCode::structure_unreadable, std::string(kStructureFailed) + ": ", reading_error);
}

Error material_reading_error(std::string_view reading_error) {
  return with_reason(ErrorCode::material_unreadable, "material extraction failed validation: ", reading_error);
}

}  // namespace nolvex::authoring
