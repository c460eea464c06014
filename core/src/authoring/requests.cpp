/*
 * Ties the JSON keys of the three request records to their fields and says which keys may be
 * missing; no limits on the values are declared here.
 */
#include "authoring/requests.hpp"

namespace nolvex::authoring {

// The order of the entries matters: the array form goes by position, so a key inserted in the
// middle would move those after it. Only the two trailing entries let the array end early.
NOLVEX_JSON_RECORD(GenerateExamRequest, json::required("jobId", &GenerateExamRequest::jobId),
                   json::required("accountId", &GenerateExamRequest::accountId),
                   json::required("skeleton", &GenerateExamRequest::skeleton),
                   json::optional("materialText", &GenerateExamRequest::materialText, /*array_may_end=*/true),
                   json::optional("vocabularyWords", &GenerateExamRequest::vocabularyWords, /*array_may_end=*/true))

NOLVEX_JSON_RECORD(InferStructureRequest, json::required("jobId", &InferStructureRequest::jobId),
                   json::required("accountId", &InferStructureRequest::accountId),
                   json::required("sampleText", &InferStructureRequest::sampleText),
                   json::required("truncated", &InferStructureRequest::truncated))

NOLVEX_JSON_RECORD(InferStructureFileRequest, json::required("jobId", &InferStructureFileRequest::jobId),
                   json::with_default("accountId", &InferStructureFileRequest::accountId, std::string()),
                   json::required("fileName", &InferStructureFileRequest::fileName),
                   json::required("mimeType", &InferStructureFileRequest::mimeType),
                   json::required("bytes", &InferStructureFileRequest::bytes))

}  // namespace nolvex::authoring
