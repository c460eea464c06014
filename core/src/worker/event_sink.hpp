// Where a job's messages go: the window layer implements it by emitting the named event to the page.
#pragma once

#include "worker/protocol.hpp"

#include <string_view>

namespace nolvex::worker {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Called from the job's own thread, in the order the worker wrote the messages. A failure to deliver is
  // the sink's own business; an exception thrown here is ignored by the job.
  virtual void emit(std::string_view event, const WorkerMessage& message) = 0;
};

}  // namespace nolvex::worker
