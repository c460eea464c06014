// The generic worker job and the cancel command.
#include "commands/command_list.hpp"
#include "commands/handler_support.hpp"
#include "base/loopback_url.hpp"
#include "worker/event_sink.hpp"
#include "worker/generic_jobs.hpp"
#include "worker/state.hpp"

namespace nolvex::commands {

namespace {
// Used when no window is there to receive job events (the developer tool, tests without a sink).
class DroppingSink : public worker::EventSink {
 public:
  void emit(std::string_view, const worker::WorkerMessage&) override {}
};
// A model server address the page put in a job (a connection test, an AI job with its provider) must be on
// this machine: nothing of the learner's is sent anywhere else.
bool provider_addresses_are_local(const json::Value& payload) {
  if (!payload.is_object()) return true;
  auto local = [](const json::Value& holder) {
    auto it = holder.find("baseUrl");
    return it == holder.end() || !it->is_string() || is_loopback_url(it->get_ref<const std::string&>());
  };
  if (!local(payload)) return false;
  auto provider = payload.find("provider");
  return provider == payload.end() || !provider->is_object() || local(*provider);
}
struct RunJobArgs {
  worker::WorkerJobRequest request;
  static const json::Record<RunJobArgs>& json_record();
};
NOLVEX_JSON_RECORD(RunJobArgs, json::required("request", &RunJobArgs::request))

struct CancelJobArgs {
  worker::CancelJobRequest request;
  static const json::Record<CancelJobArgs>& json_record();
};
NOLVEX_JSON_RECORD(CancelJobArgs, json::required("request", &CancelJobArgs::request))

}  // namespace

Answer run_job_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(workers, state_of<worker::WorkerState>(app, args));
  NOLVEX_TRY(a, args.read<RunJobArgs>());
  if (!provider_addresses_are_local(a.request.payload)) return std::unexpected(std::string(kProviderNotConfiguredText));
  std::shared_ptr<worker::EventSink> sink = app.states.try_get<worker::EventSink>();
  if (!sink) sink = std::make_shared<DroppingSink>();
  return answer(worker::run_job(*workers, *sink, std::move(a.request)));
}

Answer cancel_job_command(AppHandle& app, const Args& args) {
  NOLVEX_TRY(workers, state_of<worker::WorkerState>(app, args));
  NOLVEX_TRY(a, args.read<CancelJobArgs>());
  worker::cancel_job(*workers, a.request.jobId);
  return std::string("null");
}

}  // namespace nolvex::commands
