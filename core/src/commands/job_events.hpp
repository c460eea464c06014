// Where the job bodies of this layer send their messages.
#pragma once

#include "commands/call.hpp"
#include "worker/event_sink.hpp"
#include "worker/protocol.hpp"

#include <memory>
#include <string_view>

namespace nolvex::commands {

// The window's sink when one is registered; otherwise one that drops every message (the developer tool,
// tests without a window).
std::shared_ptr<worker::EventSink> job_event_sink(AppHandle& app);

// Emits a message; a sink that throws does not end the job.
void emit_quietly(worker::EventSink& sink, std::string_view event, const worker::WorkerMessage& message);

}  // namespace nolvex::commands
