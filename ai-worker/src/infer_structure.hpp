// Kind "infer_structure": the sections, answer style and language of a sample exam, from its pasted text or
// from an uploaded file, as the model reads them.
#pragma once

#include "worker_program/job_kinds.hpp"
#include "worker_program/model_client.hpp"

#include <optional>
#include <string>

namespace nolvex::worker_program {

// Either {sampleText, truncated, provider} or {samplePath, fileType, provider}.
struct InferStructurePayload {
  std::optional<std::string> sampleText;
  std::optional<bool> truncated;
  std::optional<std::string> samplePath;
  std::optional<std::string> fileType;
  Provider provider;
  static const json::Record<InferStructurePayload>& json_record();
};

// The JSON schema the model answers with: sections, answer-style notes (or null) and language. The
// `truncated` flag is this program's to set, not the model's.
json::Value inferred_structure_schema();

// {sections, answerStyleNotes, detectedLanguage, truncated}, passing the core's structure check. Only the
// first 50,000 code points of the sample are read; `truncated` says whether it was cut, here or before.
JobOutcome infer_structure(JobContext& ctx, const InferStructurePayload& payload);

JobKind infer_structure_kind();

}  // namespace nolvex::worker_program
