// nolvex-worker with one more kind, "chat_probe", for the tests of long model calls: the real program loop,
// the real model client and the real keep-alive lines, without waiting for the kinds that will make such calls.
//   payload {provider: {baseUrl, apiKey, model}, prompt, stream (default true)}  ->  result {content}
#include "worker_program/job_kinds.hpp"
#include "worker_program/model_client.hpp"
#include "worker_program/program.hpp"

namespace {

using namespace nolvex;
using namespace nolvex::worker_program;

struct ChatProbe {
  Provider provider;
  std::string prompt;
  bool stream = true;
  static const json::Record<ChatProbe>& json_record();
};
NOLVEX_JSON_RECORD(ChatProbe,
      json::required("provider", &ChatProbe::provider),
      json::required("prompt", &ChatProbe::prompt),
      json::with_default("stream", &ChatProbe::stream, true))

JobOutcome chat_probe(JobContext& ctx, const ChatProbe& p) {
  auto client = ModelClient::open(p.provider.baseUrl, &ctx.cancellation(),
                                  [&ctx](const CallStatus& s) { ctx.keep_alive(s); });
  if (!client) return std::unexpected(std::move(client.error()));
  ChatRequest request{p.provider.model, {ChatMessage{"user", p.prompt}}, std::nullopt, std::nullopt, p.stream};
  auto content = client->chat(request);
  if (!content) return std::unexpected(std::move(content.error()));
  return json::Value{{"content", *content}};
}

}  // namespace

int main() {
  JobKinds kinds = standard_job_kinds();
  kinds.add(job_kind<ChatProbe>("chat_probe", &chat_probe));
  return run_program(kinds);
}
