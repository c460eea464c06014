// Where the job bodies of this layer send their messages.
#pragma once

#include "commands/call.hpp"
#include "commands/error.hpp"
#include "json/json.hpp"
#include "worker/event_sink.hpp"
#include "worker/protocol.hpp"
#include "worker/state.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

namespace nolvex::commands {

// The window's sink when one is registered; otherwise one that drops every message (the developer tool,
// tests without a window).
std::shared_ptr<worker::EventSink> job_event_sink(AppHandle& app);

// Emits a message; a sink that throws does not end the job.
void emit_quietly(worker::EventSink& sink, std::string_view event, const worker::WorkerMessage& message);

// Runs one job with the runner's idle limit, its messages going out on `event`: the result's payload (none
// when the worker sent none), or the runner's text unchanged.
std::expected<std::optional<json::Value>, Error> run_job(worker::WorkerState& workers, worker::EventSink& sink,
                                                         worker::WorkerJobRequest request, std::string_view event);

// The same run, with a result that brought no payload refused with `none`.
std::expected<json::Value, Error> run_job_for_payload(worker::WorkerState& workers, worker::EventSink& sink,
                                                      worker::WorkerJobRequest request, std::string_view event,
                                                      ErrorCode none);

}  // namespace nolvex::commands
