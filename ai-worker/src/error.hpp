// The worker program's one error: a code a job can branch on and the English text the "error" line (or a
// connection test's message) carries.
#pragma once

#include "base/layer_error.hpp"

#include <string>
#include <string_view>

namespace nolvex::worker_program {

enum class ErrorCode {
  // The request line or its payload could not be read: the JSON reader's message, with what it was reading.
  invalid_request,
  unknown_kind,  // "unknown job kind `{kind}`"
  provider_not_configured,  // no model server address or no model; fixed text
  provider_not_local,       // an address that is not on this machine: the address and why
  model_not_found,          // the server does not have (or has not loaded) the model: its own words
  cancelled,    // the input closed while the job ran; fixed text
  unreachable,  // no connection, or the transfer failed: the base URL and libcurl's reason
  timed_out,    // the request's time limit ran out
  stalled,      // the server began its answer and then sent nothing for the silence limit
  http_status,  // the server answered 4xx or 5xx: the status and the server's own message when it gave one
  bad_answer,   // the answer is not what the route answers (not JSON, no model list, no message)
  answer_cut,   // the connection closed before the answer was complete; fixed text
  answer_cut_off,  // the server stopped the answer at its length limit, or sent none: what happened, what helps
  context_exceeded,  // the request does not fit the model's context size: the server's own words
  refused,           // the model refused to answer: its own words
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

// The text of a job's "error" line: for the failures of model calls, a code the page shows its own message
// for, ": " and the English text (which the page offers as the details); other failures' texts unchanged.
std::string error_line_text(const Error& error);

}  // namespace nolvex::worker_program
