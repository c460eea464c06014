// Kind "learning_request": a learner's study question answered by the model as a structured result — a
// study bundle (summary, key concepts, learning path), one output of a given type, a transform of an
// earlier answer, or a follow-up — each read and checked before it is answered, with one repair request when
// the model's JSON does not hold.
#pragma once

#include "worker_program/job_kinds.hpp"
#include "worker_program/model_client.hpp"

#include <optional>
#include <string>

namespace nolvex::worker_program {

struct LearningMaterialInput {
  std::string text;
  std::string groundingMode;  // "material_only" or "material_plus_knowledge"
  static const json::Record<LearningMaterialInput>& json_record();
};

struct LearningFollowUpInput {
  std::string instruction;
  std::string continuedAnswer;
  static const json::Record<LearningFollowUpInput>& json_record();
};

struct LearningTransformInput {
  std::string sourceType;
  std::string sourceText;
  std::string targetType;
  std::optional<std::int64_t> slideCount;
  static const json::Record<LearningTransformInput>& json_record();
};

struct LearningInput {
  std::string question;
  std::string answerLanguage;
  std::optional<LearningMaterialInput> material;
  std::optional<std::string> previousAnswer;
  std::optional<LearningFollowUpInput> followUp;
  std::optional<std::string> outputType;
  std::optional<LearningTransformInput> transform;
  static const json::Record<LearningInput>& json_record();
};

struct LearningPayload {
  LearningInput input;
  Provider provider;
  static const json::Record<LearningPayload>& json_record();
};

// What is asked, worked out from the input: a follow-up wins over a transform, which wins over the output
// type. "study_bundle" asks for the bundle; no output type a free answer (title and text).
enum class LearningAsk { follow_up, bundle, free_answer, summary, key_concepts, learning_path, flashcards,
                         presentation_outline };

// The ask of an input, or the reason it cannot be answered (an output type this program does not write).
std::expected<LearningAsk, Error> learning_ask(const LearningInput& input);

// What the model answers an ask with; with_additions adds the list of what an answer adds to the previous one.
JsonSchema learning_answer_schema(LearningAsk ask, bool with_additions);

// The result's content rules for an ask and an answer language: nothing when the value holds, else the
// first reason it does not (the repair request quotes it). Exposed for the tests.
std::optional<std::string> check_learning_answer(LearningAsk ask, const std::string& answer_language,
                                                 const json::Value& value);

JobOutcome learning_request(JobContext& ctx, const LearningPayload& payload);

JobKind learning_request_kind();

}  // namespace nolvex::worker_program
