// The typed view of a generated exam draft, read only to be checked: what a job answers is the draft as the
// worker sent it, keys outside this view included. Every record skips keys it does not declare. The view is
// read from a parsed value, in which a key written twice has already kept its last value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.hpp"

namespace nolvex::authoring {

enum class DraftQuestionType { multiple_choice, open_response, short_answer };

struct DraftPassageLine {
  std::int64_t number = 0;  // from 1
  std::string text;
  std::int64_t paragraph = 0;  // from 1
  static const json::Record<DraftPassageLine>& json_record();
};

struct DraftPassage {
  std::string id;
  std::string text;                      // paragraphs separated by an empty line
  std::optional<std::string> line_mode;  // "fixed" when `lines` are authoritative
  std::optional<std::vector<DraftPassageLine>> lines;
  static const json::Record<DraftPassage>& json_record();
};

// A span of words in one paragraph, all counted from 1.
struct DraftPassageAnchor {
  std::int64_t paragraph = 0;
  std::int64_t startWord = 0;
  std::int64_t endWord = 0;
  static const json::Record<DraftPassageAnchor>& json_record();
};

struct DraftRubricCriterion {
  std::string criterion;
  double points = 0;
  static const json::Record<DraftRubricCriterion>& json_record();
};

struct DraftQuestionShape {
  std::string id;
  DraftQuestionType type = DraftQuestionType::multiple_choice;
  std::int64_t sectionIndex = 0;
  std::string tag;
  std::string prompt;
  std::optional<std::vector<std::string>> choices;
  std::optional<std::int64_t> correctChoiceIndex;
  std::optional<std::string> passageId;
  std::optional<DraftPassageAnchor> passageAnchor;
  std::optional<std::vector<std::int64_t>> passageLineNumbers;
  std::optional<std::vector<DraftRubricCriterion>> rubric;
  std::optional<std::string> modelAnswer;
  std::optional<std::vector<std::string>> acceptedAnswers;
  double points = 0;
  static const json::Record<DraftQuestionShape>& json_record();
};

struct DraftSectionShape {
  std::string title;
  std::string type;  // any text; the checks act on a few kinds and treat the rest alike
  std::int64_t itemCount = 0;
  double pointsPerQuestion = 0;
  std::string focus;
  std::string pointsLabel;
  std::optional<DraftPassage> passage;
  static const json::Record<DraftSectionShape>& json_record();
};

struct GeneratedExamDraftShape {
  std::string id;
  std::string templateId;
  std::string templateName;
  std::string timing;
  std::int64_t durationMinutes = 0;
  std::int64_t questionCount = 0;
  double totalPoints = 0;
  std::string difficultyLabel;
  std::string topic;
  std::string structureSource;
  std::string contentSource;
  std::string contentLanguage;
  std::optional<std::string> draftMode;  // "ai" switches on the checks for drafts from a model
  std::vector<DraftSectionShape> sections;
  std::vector<DraftQuestionShape> questions;  // a question's sectionIndex counts in `sections` from 0
  static const json::Record<GeneratedExamDraftShape>& json_record();
};

}  // namespace nolvex::authoring

template <>
struct nolvex::json::EnumNames<nolvex::authoring::DraftQuestionType> {
  static constexpr std::array<std::string_view, 3> names{"multiple_choice", "open_response", "short_answer"};
};
