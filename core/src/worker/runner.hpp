// The job runner: one job through the worker from its sample-path check to its last message.
#pragma once

#include "json/json.hpp"
#include "worker/error.hpp"
#include "worker/event_sink.hpp"
#include "worker/protocol.hpp"
#include "worker/state.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nolvex::worker {

// For the kinds "infer_structure" and "extract_material": a text "samplePath" in an object payload must name
// a file inside the core's private temporary folder. A payload without the key, or whose value is not a
// text (it names no file), passes.
std::expected<void, Error> validate_sample_path(const WorkerJobRequest& request);

// Runs one job and answers its whole "result" message, or the error that ended it. Every message of the
// job, the final one included, goes to `sink` under `event` first.
std::expected<WorkerMessage, Error> run_worker_job(WorkerState& state, EventSink& sink, WorkerJobRequest request,
                                                   std::string_view event);

// The same run, answering only the result's payload (absent when the worker sent none).
std::expected<std::optional<json::Value>, Error> run_worker_job_with_idle_timeout(WorkerState& state,
                                                                                  EventSink& sink,
                                                                                  WorkerJobRequest request,
                                                                                  std::string_view event);

// "2.5s", "850ms", "1.25µs", "7ns": the largest unit not above the value, exact, no trailing zeros.
std::string format_duration(std::chrono::nanoseconds d);

}  // namespace nolvex::worker
