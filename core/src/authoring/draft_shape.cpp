/*
 * Ties the JSON keys of a draft to the members of the view's structs, one record for each struct.
 * The records nest as the structs do: a draft holds sections and questions, a section may hold a
 * passage with its lines, and a question may hold an anchor and a rubric. draft_check.cpp reads
 * the outermost one, and a draft that cannot be read is refused with the reading error before any
 * content rule runs. Keys declared optional fill std::optional members, whose presence the rules
 * test; a question without a type is taken as multiple choice and checked as such.
 */
#include "authoring/draft_shape.hpp"

namespace nolvex::authoring {

// The quoted key is the spelling in the JSON and is independent of the member's name: renaming a
// member leaves the format alone, while changing the string changes what drafts must contain. A
// new member needs an entry here as well, or its key is skipped and it keeps its initial value.
// Records settle only presence and type; that numbers start at 1 is left to lines_contiguous and
// question_grouped. For keys no content rule looks at, such as topic and tag, being required here
// is the whole check.
NOLVEX_JSON_RECORD(DraftPassageLine, json::required("number", &DraftPassageLine::number),
                   json::required("text", &DraftPassageLine::text),
                   json::required("paragraph", &DraftPassageLine::paragraph))

NOLVEX_JSON_RECORD(DraftPassage, json::required("id", &DraftPassage::id), json::required("text", &DraftPassage::text),
                   json::optional("line_mode", &DraftPassage::line_mode), json::optional("lines", &DraftPassage::lines))

NOLVEX_JSON_RECORD(DraftPassageAnchor, json::required("paragraph", &DraftPassageAnchor::paragraph),
                   json::required("startWord", &DraftPassageAnchor::startWord),
                   json::required("endWord", &DraftPassageAnchor::endWord))

NOLVEX_JSON_RECORD(DraftRubricCriterion, json::required("criterion", &DraftRubricCriterion::criterion),
                   json::required("points", &DraftRubricCriterion::points))

NOLVEX_JSON_RECORD(DraftQuestionShape, json::required("id", &DraftQuestionShape::id),
                   json::with_default("type", &DraftQuestionShape::type, DraftQuestionType::multiple_choice),
                   json::required("sectionIndex", &DraftQuestionShape::sectionIndex),
                   json::required("tag", &DraftQuestionShape::tag),
                   json::required("prompt", &DraftQuestionShape::prompt),
                   json::optional("choices", &DraftQuestionShape::choices),
                   json::optional("correctChoiceIndex", &DraftQuestionShape::correctChoiceIndex),
                   json::optional("passageId", &DraftQuestionShape::passageId),
                   json::optional("passageAnchor", &DraftQuestionShape::passageAnchor),
                   json::optional("passageLineNumbers", &DraftQuestionShape::passageLineNumbers),
                   json::optional("rubric", &DraftQuestionShape::rubric),
                   json::optional("modelAnswer", &DraftQuestionShape::modelAnswer),
                   json::optional("acceptedAnswers", &DraftQuestionShape::acceptedAnswers),
                   json::required("points", &DraftQuestionShape::points))

NOLVEX_JSON_RECORD(DraftSectionShape, json::required("title", &DraftSectionShape::title),
                   json::with_default("type", &DraftSectionShape::type, std::string()),
                   json::required("itemCount", &DraftSectionShape::itemCount),
                   json::with_default("pointsPerQuestion", &DraftSectionShape::pointsPerQuestion, 0.0),
                   json::required("focus", &DraftSectionShape::focus),
                   json::required("pointsLabel", &DraftSectionShape::pointsLabel),
                   json::optional("passage", &DraftSectionShape::passage))

NOLVEX_JSON_RECORD(GeneratedExamDraftShape, json::required("id", &GeneratedExamDraftShape::id),
                   json::required("templateId", &GeneratedExamDraftShape::templateId),
                   json::required("templateName", &GeneratedExamDraftShape::templateName),
                   json::required("timing", &GeneratedExamDraftShape::timing),
                   json::required("durationMinutes", &GeneratedExamDraftShape::durationMinutes),
                   json::required("questionCount", &GeneratedExamDraftShape::questionCount),
                   json::required("totalPoints", &GeneratedExamDraftShape::totalPoints),
                   json::required("difficultyLabel", &GeneratedExamDraftShape::difficultyLabel),
                   json::required("topic", &GeneratedExamDraftShape::topic),
                   json::required("structureSource", &GeneratedExamDraftShape::structureSource),
                   json::required("contentSource", &GeneratedExamDraftShape::contentSource),
                   json::required("contentLanguage", &GeneratedExamDraftShape::contentLanguage),
                   json::optional("draftMode", &GeneratedExamDraftShape::draftMode),
                   json::required("sections", &GeneratedExamDraftShape::sections),
                   json::required("questions", &GeneratedExamDraftShape::questions))

}  // namespace nolvex::authoring
