// Kind "generate_exam": an exam draft written by the model, one section at a time, from the skeleton the
// builder made. The skeleton's own keys are kept as they are; the model writes only what a section's kind
// needs (prompts, choices, answers, rubrics, the reading passage). Each section is checked with the core's
// own draft check as soon as it is written; a section that breaks a rule is sent back to the model with the
// check's message, at most twice, and the whole draft is checked once more at the end. A later block of an
// adaptive exam's reading section comes with the passage an earlier block wrote: its questions are about
// that passage, which stays as it is.
#pragma once

#include "worker_program/job_kinds.hpp"
#include "worker_program/model_client.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nolvex::worker_program {

struct GenerateExamPayload {
  json::Value skeleton;
  std::optional<std::string> materialText;
  std::vector<std::string> vocabularyWords;
  Provider provider;
  static const json::Record<GenerateExamPayload>& json_record();
};

// How often a section that broke a rule is sent back before the job gives up with the rule's message.
inline constexpr int kSectionCorrections = 2;
// A section asking for more questions than this is not a skeleton the builder makes.
inline constexpr std::int64_t kMaxSectionQuestions = 200;

// What the model answers for one section of the given kind ("multiple_choice", "short_answer", ...) with
// `count` questions: {questions: [...]} and, for a reading section whose passage is still to be written,
// {passage: {text}}. Questions of a true/false section have two choices, other choice questions four.
json::Value section_answer_schema(std::string_view section_type, std::int64_t count, bool write_passage = true);

JobOutcome generate_exam(JobContext& ctx, const GenerateExamPayload& payload);

JobKind generate_exam_kind();

}  // namespace nolvex::worker_program
