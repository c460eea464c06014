// The next block of an adaptive exam: prepared as a one-block generation request, written by the local
// model server through the worker, or delivered by the hosted service; merged into the exam content and
// stored; and the hosted block's settled billing recorded. The attempt's adaptive state is never changed
// here. Each body starts from the attempt's generation context and stores through the record keeper's
// compare-and-set, so a block that arrives twice, or after the attempt moved on, changes nothing.
#pragma once

#include "commands/error.hpp"
#include "commands/waiting_requests.hpp"
#include "db/state.hpp"
#include "json/json.hpp"
#include "json/record.hpp"
#include "worker/event_sink.hpp"
#include "worker/state.hpp"

#include <expected>
#include <string>

namespace nolvex::commands {

// `prepare_adaptive_block` and `confirm_remote_adaptive_block_billing`.
struct PrepareAdaptiveBlockRequest {
  std::string attemptId;
  std::string accountId;
  static const json::Record<PrepareAdaptiveBlockRequest>& json_record();
};

struct GenerateAdaptiveBlockRequest {
  std::string jobId;
  std::string attemptId;
  std::string accountId;
  static const json::Record<GenerateAdaptiveBlockRequest>& json_record();
};

struct CompleteRemoteAdaptiveBlockRequest {
  std::string attemptId;
  std::string accountId;
  json::Value blockDraft;  // any value
  static const json::Record<CompleteRemoteAdaptiveBlockRequest>& json_record();
};

// The block skeleton of the attempt's next block; nothing is stored.
std::expected<json::Value, Error> prepare_adaptive_block(db::DbState& database,
                                                         const PrepareAdaptiveBlockRequest& request);

// Writes the block through the worker (events on "ai-generation-job") and answers the grown content as
// stored. Refused with "adaptive_block_already_generated" when the exam holds the block already and with
// "adaptive_block_in_progress" while the same block is being written by another job; a request of the job
// that is writing it in this process (its page loaded anew and asks again) waits for that writing and answers
// its outcome, with no events of its own. A provider that is not a usable local model server is refused
// before any job starts.
std::expected<json::Value, Error> generate_adaptive_block(db::DbState& database, worker::WorkerState& workers,
                                                          worker::EventSink& sink,
                                                          const GenerateAdaptiveBlockRequest& request);

// Requests waiting for a block writing of their own job under way in this process.
WaitingRequests& requests_waiting_for_block_writings();

// Merges the hosted service's block draft and answers the grown content as stored. A delivery of a block the
// exam holds already changes nothing and answers the content as it is; a draft that names another block
// than the next one is refused as stale.
std::expected<json::Value, Error> complete_remote_adaptive_block(db::DbState& database,
                                                                 const CompleteRemoteAdaptiveBlockRequest& request);

// Records the next block's index as the last one whose hosted billing was settled; answers the content.
std::expected<json::Value, Error> confirm_remote_adaptive_block_billing(db::DbState& database,
                                                                        const PrepareAdaptiveBlockRequest& request);

}  // namespace nolvex::commands
