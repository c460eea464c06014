/*
 * Asks the configured model server for its models and reports what came of it. A server that
 * cannot be opened or listed, or that lacks the chosen model, is a finding with a message for the
 * screen, not a job error. The list is sent along even when the model is missing from it.
 */
#include "worker_program/test_connection.hpp"

#include "text/text.hpp"

#include <algorithm>

namespace nolvex::worker_program {

NOLVEX_JSON_RECORD(ConnectionTestResult,
      json::required("ok", &ConnectionTestResult::ok),
      json::required("message", &ConnectionTestResult::message),
      json::required("models", &ConnectionTestResult::models))

namespace {

// Ollama lists "llama3:latest" for a model its users call "llama3".
bool lists(const std::vector<std::string>& models, std::string_view wanted) {
  return std::any_of(models.begin(), models.end(), [&](const std::string& m) {
    // Only a name without a tag gets the ":latest" match; "llama3:8b" must be listed exactly so.
    return m == wanted || (wanted.find(':') == std::string_view::npos && m == std::string(wanted) + ":latest");
  });
}

JobOutcome finding(bool ok, std::string message, std::vector<std::string> models = {}) {
  return result_value(ConnectionTestResult{ok, std::move(message), std::move(models)});
}

}  // namespace

JobOutcome test_connection(JobContext& ctx, const Provider& provider) {
  auto client = ModelClient::open(provider.baseUrl, &ctx.cancellation(),
                                  [&ctx](const CallStatus& s) { ctx.keep_alive(s); });
  if (!client) return finding(false, client.error().text);
  auto models = client->list_models();
  if (!models) {
    // Checked before the general failure, or a cancelled job would be reported as an unreachable
    // server.
    if (models.error().code == ErrorCode::cancelled) return std::unexpected(std::move(models.error()));
    return finding(false, models.error().text);
  }
  // A name of blanks alone counts as no model chosen.
  const std::string_view model = text::trim(provider.model);
  // No model chosen yet: the list is what the screen offers to choose from.
  if (model.empty() || lists(*models, model)) return finding(true, "Connected.", std::move(*models));
  return finding(false, "The model server does not list the model \"" + std::string(model) + "\".",
                 std::move(*models));
}

JobKind test_connection_kind() { return job_kind<Provider>("test_connection", &test_connection); }

}  // namespace nolvex::worker_program
