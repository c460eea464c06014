/*
 * Takes a worker job from its request to a result the job bodies can use: a sink is chosen,
 * messages go out through it, and the runner's outcome becomes this layer's Error. The two run
 * functions are stacked, so a runner failure passes through both with its text intact, and only
 * the outer one treats a missing payload as a failure.
 */
#include "commands/job_events.hpp"

#include "worker/runner.hpp"

#include <exception>
#include <utility>

namespace nolvex::commands {
namespace {

class DroppingSink : public worker::EventSink {
 public:
  void emit(std::string_view, const worker::WorkerMessage&) override {}
};

}  // namespace

std::shared_ptr<worker::EventSink> job_event_sink(AppHandle& app) {
  if (auto sink = app.states.try_get<worker::EventSink>()) return sink;
  return std::make_shared<DroppingSink>();
}

void emit_quietly(worker::EventSink& sink, std::string_view event, const worker::WorkerMessage& message) {
  try {
    sink.emit(event, message);
  } catch (const std::exception&) {
  }
}

std::expected<std::optional<json::Value>, Error> run_job(worker::WorkerState& workers, worker::EventSink& sink,
                                                         worker::WorkerJobRequest request, std::string_view event) {
  auto result = worker::run_worker_job_with_idle_timeout(workers, sink, std::move(request), event);
  if (!result) return std::unexpected(Error(ErrorCode::worker, std::move(result.error().text)));
  return std::move(*result);
}

std::expected<json::Value, Error> run_job_for_payload(worker::WorkerState& workers, worker::EventSink& sink,
                                                      worker::WorkerJobRequest request, std::string_view event,
                                                      ErrorCode none) {
  auto payload = run_job(workers, sink, std::move(request), event);
  if (!payload) return std::unexpected(std::move(payload.error()));
  // The run can succeed and still bring nothing, so the inner optional is tested before the double
  // dereference below.
  if (!*payload) return std::unexpected(Error(none));
  return std::move(**payload);
}

}  // namespace nolvex::commands
