#include "commands/adaptive_jobs.hpp"

#include "authoring/requests.hpp"
#include "commands/adaptive_blocks.hpp"
#include "commands/authoring_jobs.hpp"
#include "commands/block_claims.hpp"
#include "commands/metering_keys.hpp"
#include "db/adaptive_state.hpp"

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace nolvex::commands {

NOLVEX_JSON_RECORD(PrepareAdaptiveBlockRequest,
      json::required("attemptId", &PrepareAdaptiveBlockRequest::attemptId),
      json::required("accountId", &PrepareAdaptiveBlockRequest::accountId))

NOLVEX_JSON_RECORD(GenerateAdaptiveBlockRequest,
      json::required("jobId", &GenerateAdaptiveBlockRequest::jobId),
      json::required("attemptId", &GenerateAdaptiveBlockRequest::attemptId),
      json::required("accountId", &GenerateAdaptiveBlockRequest::accountId))

NOLVEX_JSON_RECORD(CompleteRemoteAdaptiveBlockRequest,
      json::required("attemptId", &CompleteRemoteAdaptiveBlockRequest::attemptId),
      json::required("accountId", &CompleteRemoteAdaptiveBlockRequest::accountId),
      json::required("blockDraft", &CompleteRemoteAdaptiveBlockRequest::blockDraft))

namespace {

Error storage_error(db::Error error) { return Error(ErrorCode::storage, std::move(error.text)); }

std::expected<db::AdaptiveGenerationContext, Error> context_of(db::DbState& database, const std::string& attempt_id,
                                                               const std::string& account_id) {
  auto context = db::adaptive_generation_context(database, attempt_id, account_id);
  if (!context) return std::unexpected(storage_error(std::move(context.error())));
  return std::move(*context);
}

std::expected<json::Value, Error> save(db::DbState& database, const db::AdaptiveGenerationContext& context,
                                       const std::string& account_id, json::Value content) {
  if (auto saved = db::save_adaptive_block_content(database, context, account_id, content); !saved)
    return std::unexpected(storage_error(std::move(saved.error())));
  return content;
}

// The generation request of the block: the skeleton goes to the model without the hosted service's metering
// keys, and its words ride along as the request's word list.
authoring::GenerateExamRequest block_generation_request(const GenerateAdaptiveBlockRequest& request,
                                                        json::Value skeleton) {
  authoring::GenerateExamRequest out{request.jobId, request.accountId, without_metering_keys(std::move(skeleton)),
                                     std::nullopt, std::nullopt};
  if (const auto it = out.skeleton.find("vocabularyWords"); it != out.skeleton.end() && it->is_array()) {
    std::vector<std::string> words;
    for (const auto& w : *it)
      if (w.is_string()) words.push_back(w.get<std::string>());
    out.vocabularyWords = std::move(words);
  }
  return out;
}

// The block writings under way in this process, by database file and attempt, each with its job id and the
// outcome it will have. A request takes the attempt's place here before it reads anything of the attempt: a
// request of the same job id (a page that was loaded anew while its block was being written asks again)
// waits for that outcome instead of reading an attempt the writing is about to change, and asking the model
// a second time.
using Outcome = std::expected<json::Value, Error>;
using WritingKey = std::pair<std::string, std::string>;
struct Writing {
  std::string job_id;
  std::shared_future<Outcome> outcome;
};
std::mutex writings_mutex;
std::map<WritingKey, Writing> writings;
WaitingRequests waiting_requests;

// The block's generation once the request holds the attempt's turn: read, claim the block against other
// processes, ask the model, store.
Outcome write_block(db::DbState& database, worker::WorkerState& workers, worker::EventSink& sink,
                    const GenerateAdaptiveBlockRequest& request, const std::string& file) {
  auto context = context_of(database, request.attemptId, request.accountId);
  if (!context) return std::unexpected(std::move(context.error()));
  auto block = build_block_skeleton(context->exam_content, context->block_index, context->hidden_level);
  if (!block) return std::unexpected(std::move(block.error()));
  if (block_already_written(context->exam_content, context->block_index))
    return std::unexpected(Error(ErrorCode::adaptive_block_already_generated));
  // Held until the grown content is stored or the generation failed.
  const auto claim = BlockClaim::take(file, request.attemptId, context->block_index);
  if (!claim) return std::unexpected(Error(ErrorCode::adaptive_block_in_progress));
  // Another process may have written the block and let its claim go since the read: read again under the claim.
  auto claimed = context_of(database, request.attemptId, request.accountId);
  if (!claimed) return std::unexpected(std::move(claimed.error()));
  if (claimed->block_index != context->block_index)
    return std::unexpected(storage_error(db::Error(db::ErrorCode::adaptive_block_stale)));
  if (block_already_written(claimed->exam_content, claimed->block_index))
    return std::unexpected(Error(ErrorCode::adaptive_block_already_generated));

  auto provider = local_provider_of(database, request.accountId);
  if (!provider) return std::unexpected(std::move(provider.error()));
  auto draft =
      generate_exam_job(workers, *provider, block_generation_request(request, std::move(block->skeleton)), sink);
  if (!draft) return std::unexpected(std::move(draft.error()));
  auto merged = merge_block_draft_into_exam(claimed->exam_content, *draft, block->section_index);
  if (!merged) return std::unexpected(std::move(merged.error()));
  return save(database, *claimed, request.accountId, std::move(*merged));
}

}  // namespace

WaitingRequests& requests_waiting_for_block_writings() { return waiting_requests; }

std::expected<json::Value, Error> prepare_adaptive_block(db::DbState& database,
                                                         const PrepareAdaptiveBlockRequest& request) {
  auto context = context_of(database, request.attemptId, request.accountId);
  if (!context) return std::unexpected(std::move(context.error()));
  auto block = build_block_skeleton(context->exam_content, context->block_index, context->hidden_level);
  if (!block) return std::unexpected(std::move(block.error()));
  return std::move(block->skeleton);
}

std::expected<json::Value, Error> generate_adaptive_block(db::DbState& database, worker::WorkerState& workers,
                                                          worker::EventSink& sink,
                                                          const GenerateAdaptiveBlockRequest& request) {
  auto file = db::database_file_path(database);
  if (!file) return std::unexpected(storage_error(std::move(file.error())));
  const WritingKey key{*file, request.attemptId};
  std::promise<Outcome> promise;
  std::optional<std::shared_future<Outcome>> under_way;
  {
    std::lock_guard lock(writings_mutex);
    if (const auto it = writings.find(key); it == writings.end())
      writings.emplace(key, Writing{request.jobId, promise.get_future().share()});
    else if (it->second.job_id == request.jobId)
      under_way = it->second.outcome;
    else
      return std::unexpected(Error(ErrorCode::adaptive_block_in_progress));
  }
  if (under_way) {
    const WaitingRequests::Entry waits(waiting_requests);
    return under_way->get();
  }
  // However the writing ends, it leaves the table at once (its claim is gone by then), so a request of the
  // same job finds it under way or finds it ended, never in between.
  struct Listed {
    const WritingKey& key;
    ~Listed() {
      std::lock_guard lock(writings_mutex);
      writings.erase(key);
    }
  } listed{key};
  Outcome outcome;
  try {
    outcome = write_block(database, workers, sink, request, *file);
  } catch (...) {
    promise.set_exception(std::current_exception());
    throw;
  }
  promise.set_value(outcome);
  return outcome;
}

std::expected<json::Value, Error> complete_remote_adaptive_block(db::DbState& database,
                                                                 const CompleteRemoteAdaptiveBlockRequest& request) {
  auto context = context_of(database, request.attemptId, request.accountId);
  if (!context) return std::unexpected(std::move(context.error()));
  auto block = build_block_skeleton(context->exam_content, context->block_index, context->hidden_level);
  if (!block) return std::unexpected(std::move(block.error()));
  if (const auto named = block_named_by_draft(request.blockDraft, exam_id_of(context->exam_content));
      named && *named != context->block_index)
    return std::unexpected(storage_error(db::Error(db::ErrorCode::adaptive_block_stale)));
  if (block_already_written(context->exam_content, context->block_index)) return std::move(context->exam_content);
  auto merged = merge_block_draft_into_exam(context->exam_content, request.blockDraft, block->section_index);
  if (!merged) return std::unexpected(std::move(merged.error()));
  return save(database, *context, request.accountId, std::move(*merged));
}

std::expected<json::Value, Error> confirm_remote_adaptive_block_billing(db::DbState& database,
                                                                        const PrepareAdaptiveBlockRequest& request) {
  auto context = context_of(database, request.attemptId, request.accountId);
  if (!context) return std::unexpected(std::move(context.error()));
  auto marked = mark_adaptive_block_billing_confirmed(context->exam_content, context->block_index);
  if (!marked) return std::unexpected(std::move(marked.error()));
  return save(database, *context, request.accountId, std::move(*marked));
}

}  // namespace nolvex::commands
