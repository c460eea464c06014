// The inferred structure of a sample exam, as the worker answers it, and its check. Unlike the draft, these
// records refuse keys they do not declare.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/error.hpp"
#include "json/record.hpp"

namespace nolvex::authoring {

enum class InferredSectionType { multiple_choice, true_false, short_answer, open_response, reading_comprehension };
enum class DetectedLanguage { en, he };

struct InferredSectionShape {
  std::string title;  // not blank, at most 120 code points
  InferredSectionType type = InferredSectionType::multiple_choice;
  std::int64_t count = 0;  // 1 to 30
  static const json::Record<InferredSectionShape>& json_record();
};

struct InferredStructureShape {
  std::vector<InferredSectionShape> sections;   // at least one
  std::optional<std::string> answerStyleNotes;  // when present: not blank, at most 1,000 code points
  DetectedLanguage detectedLanguage = DetectedLanguage::en;
  bool truncated = false;
  static const json::Record<InferredStructureShape>& json_record();
};

inline constexpr std::size_t kMaxInferredTitle = 120;
inline constexpr std::size_t kMaxAnswerStyleNotes = 1000;
inline constexpr std::int64_t kMinInferredCount = 1;
inline constexpr std::int64_t kMaxInferredCount = 30;

// Nothing when the value reads as an inferred structure within its limits.
std::expected<void, Error> validate_inferred_structure(const json::Value& value);

}  // namespace nolvex::authoring

template <>
struct nolvex::json::EnumNames<nolvex::authoring::InferredSectionType> {
  static constexpr std::array<std::string_view, 5> names{"multiple_choice", "true_false", "short_answer",
                                                         "open_response", "reading_comprehension"};
};
template <>
struct nolvex::json::EnumNames<nolvex::authoring::DetectedLanguage> {
  static constexpr std::array<std::string_view, 2> names{"en", "he"};
};
