// The worker program's one error: a code a job can branch on and the English text the "error" line (or a
// connection test's message) carries.
#pragma once

#include "base/layer_error.hpp"

#include <string_view>

namespace nolvex::worker_program {

enum class ErrorCode {
  // The request line or its payload could not be read: the JSON reader's message, with what it was reading.
  invalid_request,
  unknown_kind,  // "unknown job kind `{kind}`"
  // A model server that is not on this machine, or an incomplete provider; fixed text.
  provider_not_configured,
  cancelled,    // the input closed while the job ran; fixed text
  unreachable,  // no connection, or the transfer failed: the base URL and libcurl's reason
  timed_out,    // the request's time limit ran out
  http_status,  // the server answered 4xx or 5xx: the status and the server's own message when it gave one
  bad_answer,   // the answer is not what the route answers (not JSON, no model list, no message)
  answer_cut,   // the connection closed before the answer was complete; fixed text
  unreadable_json,  // the model's answer held no readable JSON value even after one repair request
  internal,         // an unexpected failure inside a job
  // Reading an uploaded document and writing from it; the texts begin with the code the page matches.
  sample_unreadable,    // "sample_file_read_failed: " and why
  sample_too_large,     // "sample_file_too_large: " and which limit; a decompression bomb ends here
  no_extractable_text,  // fixed text
  draft_rejected,       // a section still broke a draft rule after the corrections: the check's text
};

// The code's text when it never changes; "" for the codes whose text is composed where they arise.
std::string_view fixed_text(ErrorCode code);

using Error = LayerError<ErrorCode>;

}  // namespace nolvex::worker_program
