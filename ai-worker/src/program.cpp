/*
 * Runs jobs that arrive as lines of JSON on one descriptor and writes the answers to another.
 * run_program reads and splits the input on the calling thread, while a single second thread takes
 * lines from a LineQueue and passes them to handle_request_line, so jobs run one at a time in
 * order of arrival. When input ends, the shared Cancellation is set before the queue is closed and
 * the thread joined, so that waiting requests are still answered.
 */
#include "worker_program/program.hpp"

#include "text/text.hpp"
#include "worker/protocol.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace nolvex::worker_program {

namespace {

// Hands lines from the reading thread to the job thread. It has no size limit, so reading goes on
// while a job is running.
class LineQueue {
 public:
  void push(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_one();
  }
  // Closing drops nothing: pop goes on returning the queued lines and reports the end only when
  // they are used up.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    changed_.notify_one();
  }
  // The next line; nothing once closed and empty.
  std::optional<std::string> pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !lines_.empty(); });
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

// Salvages the id from a request that failed to parse as a whole, so that its sender can still get
// an error answer.
std::optional<std::string> readable_job_id(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find("jobId");
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string milliseconds_since(std::chrono::steady_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t);
  return std::to_string(ms.count()) + " ms";
}

}  // namespace

// A line with a readable job id gets one closing message from here, either `result` or `error`.
// Lines that are blank, not JSON or without an id can't be answered and only leave a diagnostic.
void handle_request_line(std::string_view line, const JobKinds& kinds, LineOutput& out, Cancellation& cancellation) {
  if (text::is_blank(line)) {
    diagnostic("skipped a blank input line");
    return;
  }
  auto doc = json::parse_document(line);
  if (!doc) {
    diagnostic("skipped an input line that is not JSON: " + doc.error());
    return;
  }
  auto request = json::read<worker::WorkerJobRequest>(*doc);
  if (!request) {
    auto id = readable_job_id(doc->value);
    if (!id) {
      diagnostic("skipped a request without a readable job id: " + request.error());
      return;
    }
    out.write(worker::WorkerMessage{*id, "error", "invalid request: " + request.error(), std::nullopt});
    return;
  }

  const std::string& id = request->jobId;
  auto fail = [&](const Error& e) { out.write(worker::WorkerMessage{id, "error", error_line_text(e), std::nullopt}); };
  const JobKind* kind = kinds.find(request->kind);
  if (!kind) {
    fail(Error(ErrorCode::unknown_kind, "unknown job kind `" + request->kind + "`"));
    return;
  }
  // Checked after validation, so a malformed or unknown request still gets its own error during
  // shutdown, while a valid one is answered as cancelled without running.
  if (cancellation.cancelled()) {
    fail(Error(ErrorCode::cancelled));
    return;
  }

  const auto started = std::chrono::steady_clock::now();
  JobContext ctx(id, out, cancellation);
  JobOutcome outcome;
  try {
    // Places the payload's reading errors under `payload`. The context points into `doc`, which
    // has to live until the job returns.
    const json::ReadContext where = json::ReadContext{doc->duplicates.get(), {}}.child("payload");
    outcome = kind->run(ctx, request->payload, where);
  } catch (const std::exception& e) {
    outcome = std::unexpected(Error(ErrorCode::internal, std::string("internal error: ") + e.what()));
  }
  if (outcome) {
    out.write(worker::WorkerMessage{id, "result", std::nullopt, std::move(*outcome)});
    diagnostic(request->kind + " " + id + " done in " + milliseconds_since(started));
  } else {
    fail(outcome.error());
    diagnostic(request->kind + " " + id + " failed in " + milliseconds_since(started) + ": " + outcome.error().text);
  }
}

int run_program(const JobKinds& kinds, int in_fd, int out_fd) {
  // A reader that has gone shows up as EPIPE on the next write, not as the end of the program.
  ::signal(SIGPIPE, SIG_IGN);
  Cancellation cancellation;
  LineOutput out(out_fd, &cancellation);
  LineQueue queue;
  std::thread jobs([&] {
    while (auto line = queue.pop()) handle_request_line(*line, kinds, out, cancellation);
  });

  std::string pending;
  std::size_t scanned = 0;  // bytes of `pending` known to hold no line feed
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(in_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Takes out each complete line. If `ab` and then `c\nd` arrive, the second search starts at 2,
    // finds the line feed at 3 and queues `abc`; `d` stays pending with scanned = 1.
    for (std::size_t nl; (nl = pending.find('\n', scanned)) != std::string::npos; scanned = start) {
      std::string_view line(pending.data() + start, nl - start);
      start = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // A copy is needed, because the view points into `pending`, which is erased below.
      queue.push(std::string(line));
    }
    pending.erase(0, start);
    scanned = pending.size();
  }
  // The core has gone (or closed our input): stop the running job and answer the waiting ones.
  cancellation.cancel();
  // A last line without a line feed is still queued, and this must happen before close so that the
  // job thread sees it.
  if (!pending.empty()) queue.push(std::move(pending));
  queue.close();
  // The job thread uses the queue, output and cancellation of this function by reference, so it
  // must end before they do.
  jobs.join();
  return 0;
}

}  // namespace nolvex::worker_program
