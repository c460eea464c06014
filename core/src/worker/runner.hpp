// The job runner: one job through the worker from its sample-path check to its last message.
#pragma once

#include "json/json.hpp"
#include "worker/event_sink.hpp"
#include "worker/protocol.hpp"
#include "worker/state.hpp"

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nolvex::worker {

inline constexpr const char* kCancelledText = "cancelled";
inline constexpr const char* kTimedOutText = "worker job timed out";
inline constexpr const char* kDidNotStartText = "worker process did not start";
inline constexpr const char* kExitedText = "worker process exited unexpectedly";
inline constexpr const char* kJobFailedText = "worker job failed";
inline constexpr const char* kSampleUnresolvedText = "sample path must resolve inside the OS temp directory";
inline constexpr const char* kTempUnresolvedText = "OS temp directory could not be resolved";
inline constexpr const char* kSampleOutsideText = "sample path must be inside the OS temp directory";

// For the kinds "infer_structure" and "extract_material": a "samplePath" in an object payload must be a
// text naming a file inside the core's private temporary folder. Payloads without the key pass.
std::expected<void, std::string> validate_sample_path(const WorkerJobRequest& request);

// Runs one job and answers its whole "result" message, or an error text. Every message of the job,
// the final one included, goes to `sink` under `event` first.
std::expected<WorkerMessage, std::string> run_worker_job(WorkerState& state, EventSink& sink,
                                                         WorkerJobRequest request, std::string_view event);

// The same run, answering only the result's payload (absent when the worker sent none).
std::expected<std::optional<json::Value>, std::string> run_worker_job_with_idle_timeout(WorkerState& state,
                                                                                        EventSink& sink,
                                                                                        WorkerJobRequest request,
                                                                                        std::string_view event);

// "2.5s", "850ms", "1.25µs", "7ns": the largest unit not above the value, exact, no trailing zeros.
std::string format_duration(std::chrono::nanoseconds d);

}  // namespace nolvex::worker
