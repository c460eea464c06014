/*
 * Runs the job that turns an uploaded file into a material answer. The type is resolved first, so
 * an unsupported one fails before the file is opened; then the text is read, tidied and wrapped
 * with its truncated flag. Errors from these steps are handed on unchanged, while a result that
 * fails validation becomes an internal error.
 */
#include "worker_program/extract_material.hpp"

#include "authoring/material_check.hpp"
#include "worker_program/document_text.hpp"

namespace nolvex::worker_program {

NOLVEX_JSON_RECORD(SampleFilePayload,
      json::required("samplePath", &SampleFilePayload::samplePath),
      json::required("fileType", &SampleFilePayload::fileType))

JobOutcome extract_material(JobContext&, const SampleFilePayload& payload) {
  auto type = document_type(payload.fileType);
  if (!type) return std::unexpected(std::move(type.error()));
  auto text = sample_file_text(payload.samplePath, *type);
  if (!text) return std::unexpected(std::move(text.error()));
  json::Value material = result_value(authoring::PreparedMaterialShape{std::move(text->text), text->truncated});
  // The core checks the answer the same way; a text the check refuses is this program's fault.
  if (auto ok = authoring::validate_prepared_material(material); !ok)
    return std::unexpected(Error(ErrorCode::internal, "internal error: " + ok.error().text));
  return material;
}

JobKind extract_material_kind() { return job_kind<SampleFilePayload>("extract_material", &extract_material); }

}  // namespace nolvex::worker_program
