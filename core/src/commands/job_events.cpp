#include "commands/job_events.hpp"

#include <exception>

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

}  // namespace nolvex::commands
