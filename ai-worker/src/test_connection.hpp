// Kind "test_connection": can the settings' model server be reached, which models does it list, and is the
// configured one among them.
#pragma once

#include "worker_program/job_kinds.hpp"
#include "worker_program/model_client.hpp"

#include <string>
#include <vector>

namespace nolvex::worker_program {

// The result payload the settings screen reads.
struct ConnectionTestResult {
  bool ok = false;
  std::string message;  // English; the screen puts its own localised frame around a failure
  std::vector<std::string> models;

  static const json::Record<ConnectionTestResult>& json_record();
};

// The payload is the provider object itself: {baseUrl, apiKey, model}. Failures to connect are results
// with `ok` false; only a cancellation ends the job with an error.
JobOutcome test_connection(JobContext& ctx, const Provider& provider);

JobKind test_connection_kind();

}  // namespace nolvex::worker_program
