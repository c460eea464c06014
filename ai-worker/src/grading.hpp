// Kinds "grade_attempt", "recheck_attempt" and "generate_narrative": the model grades each answered open
// response by its rubric, grades one of them again on the learner's note, or sums the evaluations up as
// narrative feedback. Every answer goes through the core's own grading rules before it is handed on; one
// that breaks them is sent back once with the rule it broke. The learner's answers and notes reach the model
// only as fenced data, and the grader is told never to follow what they ask.
//
// The model writes the judgments (points, comments, feedback, advice, confidence); this program adds what
// follows from them: the evaluated question's id and the score, the sum of the awarded points.
#pragma once

#include "grading/evaluation_checks.hpp"
#include "worker_program/job_kinds.hpp"
#include "worker_program/model_client.hpp"

#include <string>
#include <vector>

namespace nolvex::worker_program {

struct GradingCriterion {
  std::string criterion;
  double points = 0;
  static const json::Record<GradingCriterion>& json_record();
};

// An open-response question as the core's grading input lists it.
struct GradingQuestion {
  std::string id;
  std::string prompt;
  double points = 0;
  std::vector<GradingCriterion> rubric;
  std::string modelAnswer;
  std::string learnerAnswer;
  static const json::Record<GradingQuestion>& json_record();
};

struct GradingInput {
  std::string uiLanguage;
  std::string contentLanguage;
  std::vector<GradingQuestion> questions;  // answered ones only
  static const json::Record<GradingInput>& json_record();
};

struct GradeAttemptPayload {
  GradingInput input;
  Provider provider;
  static const json::Record<GradeAttemptPayload>& json_record();
};

struct RecheckInput {
  std::string uiLanguage;
  std::string contentLanguage;
  GradingQuestion question;
  json::Value originalEvaluation;
  std::string learnerNote;  // may be empty
  static const json::Record<RecheckInput>& json_record();
};

struct RecheckAttemptPayload {
  RecheckInput input;
  Provider provider;
  static const json::Record<RecheckAttemptPayload>& json_record();
};

struct NarrativeInput {
  std::string uiLanguage;
  std::vector<json::Value> openEnded;  // the effective evaluation of every open question, stubs included
  static const json::Record<NarrativeInput>& json_record();
};

struct NarrativePayload {
  NarrativeInput input;
  Provider provider;
  static const json::Record<NarrativePayload>& json_record();
};

// The schema the model answers one evaluation of the question with ("open_evaluation"): one entry per rubric
// criterion, in the rubric's order, named exactly and awarding 0 to the criterion's points.
json::Value evaluation_schema(const grading::StoredOpenQuestion& question);

// The schema of the narrative on a whole attempt ("grading_narrative"): four texts.
json::Value narrative_schema();

// The model's answer made a whole evaluation of the question: the known keys only, `questionId` set and
// `score` the sum of the awarded points (as far as they are numbers).
json::Value completed_evaluation(const grading::StoredOpenQuestion& question, const json::Value& answer);

// {openEnded: [one evaluation per question, in the input's order]}; progress "grading_question_{n}_of_{m}".
JobOutcome grade_attempt(JobContext& ctx, const GradeAttemptPayload& payload);
// The question's new evaluation; progress "rechecking_question".
JobOutcome recheck_attempt(JobContext& ctx, const RecheckAttemptPayload& payload);
// {strengths, weaknesses, mistakePatterns, recommendedReview}; progress "writing_narrative".
JobOutcome generate_narrative(JobContext& ctx, const NarrativePayload& payload);

JobKind grade_attempt_kind();
JobKind recheck_attempt_kind();
JobKind generate_narrative_kind();

}  // namespace nolvex::worker_program
