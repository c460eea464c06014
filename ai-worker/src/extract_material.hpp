// Kind "extract_material": the text of an uploaded study-material file, no model involved.
#pragma once

#include "worker_program/job_kinds.hpp"

#include <string>

namespace nolvex::worker_program {

// The core's payload: the private temporary copy of the upload and its kind ("pdf", "docx", "pptx").
struct SampleFilePayload {
  std::string samplePath;
  std::string fileType;
  static const json::Record<SampleFilePayload>& json_record();
};

// {text, truncated}: the document's text, tidied and cut to 50,000 code points. A file without text fails
// with "no_extractable_text"; a damaged one with "sample_file_read_failed: ..."; one that expands past the
// limits with "sample_file_too_large: ...".
JobOutcome extract_material(JobContext& ctx, const SampleFilePayload& payload);

JobKind extract_material_kind();

}  // namespace nolvex::worker_program
