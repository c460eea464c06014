// The one error of the authoring checks: a code a caller can branch on and the exact text the page is shown.
// The checks are pure functions holding no lock, so no code stands for a poisoned one.
#pragma once

#include <string_view>

#include "base/layer_error.hpp"

namespace nolvex::authoring {

enum class ErrorCode {
  draft_invalid,            // "generated draft failed validation: " and the first broken rule
  structure_unreadable,     // "inferred structure failed validation: " and the reading error
  structure_out_of_limits,  // an inferred structure past one of its limits; fixed text
  material_unreadable,      // "material extraction failed validation: " and the reading error
  material_text_length,     // extracted text blank or too long; fixed text
};

// The fixed text of a code; "" for the codes whose text carries a reason.
std::string_view fixed_text(ErrorCode code);

using Error = LayerError<ErrorCode>;

// The errors whose text is a fixed prefix and a reason.
Error draft_error(std::string_view reason);
Error structure_reading_error(std::string_view reading_error);
Error material_reading_error(std::string_view reading_error);

}  // namespace nolvex::authoring
