/*
 * Supplies no wording of its own: each code maps to empty text.
 */
#include "grading/error.hpp"

namespace nolvex::grading {

std::string_view fixed_text(ErrorCode) { return {}; }

}  // namespace nolvex::grading
