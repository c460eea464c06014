// The program's two outputs: message lines on standard output (each written whole, at once) and diagnostic
// lines on standard error. Nothing else writes to either.
#pragma once

#include "worker/protocol.hpp"
#include "worker_program/cancellation.hpp"

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace nolvex::worker_program {

class LineOutput {
 public:
  // A reader that has gone (a closed pipe) sets `stop_when_gone`: nobody waits for the work any more.
  explicit LineOutput(int fd, Cancellation* stop_when_gone = nullptr) : fd_(fd), stop_when_gone_(stop_when_gone) {}

  // One message as one line. False once the reader has gone.
  bool write(const worker::WorkerMessage& message);

 private:
  std::mutex mutex_;
  int fd_;
  Cancellation* stop_when_gone_;
  bool broken_ = false;
};

// One diagnostic line on standard error, prefixed with the program's name.
void diagnostic(std::string_view line);

// The length of the well-formed UTF-8 character at the start of `s` (not empty), or 0 when its bytes are not one.
std::size_t utf8_sequence(std::string_view s);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD. The core stops reading a worker
// whose output is not UTF-8, so no outside text may reach a line unchecked.
std::string valid_utf8(std::string_view text);

}  // namespace nolvex::worker_program
