// The request records of the authoring commands, as the page sends them in the `request` argument. Keys a
// record does not declare are skipped; a declared key given twice in the page's text is refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace nolvex::authoring {

// `generate_exam`; the adaptive block jobs build the same record in memory. The array form may end after
// `skeleton` or after `materialText`.
struct GenerateExamRequest {
  std::string jobId;
  std::string accountId;
  json::Value skeleton;  // any value, null included, passed to the worker unchanged
  std::optional<std::string> materialText;
  std::optional<std::vector<std::string>> vocabularyWords;
  static const json::Record<GenerateExamRequest>& json_record();
};

// `infer_structure`.
struct InferStructureRequest {
  std::string jobId;
  std::string accountId;
  std::string sampleText;
  bool truncated = false;
  static const json::Record<InferStructureRequest>& json_record();
};

// `infer_structure_file` and `extract_material_file`; the page leaves `accountId` out for the latter.
struct InferStructureFileRequest {
  std::string jobId;
  std::string accountId;
  std::string fileName;
  std::string mimeType;
  std::string bytes;  // padded standard Base64
  static const json::Record<InferStructureFileRequest>& json_record();
};

}  // namespace nolvex::authoring
