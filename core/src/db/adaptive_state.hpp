// The adaptive state of an attempt whose exam is written one block at a time while it is taken: the block
// to write and take next, the difficulty it aims at, and whether the learner waits for it. An attempt
// whose adaptive_state_json is NULL is not adaptive. Every change happens only while the attempt is
// "in_progress"; every operation takes the lock for its whole run and checks the account id first.
#pragma once

#include "db/state.hpp"
#include "json/json.hpp"
#include "json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nolvex::db {

// What the taking screen sends at the end of a block; camelCase like the page's own records. The array
// form lists all nine values in this order, passageMarksJson possibly null.
struct SubmitAdaptiveBlockPayload {
  std::string attemptId;
  std::string accountId;
  json::Value answersJson;
  json::Value questionFlagsJson;
  std::optional<json::Value> passageMarksJson;
  std::int64_t elapsedSeconds = 0;
  std::int64_t hiddenLevel = 0;
  std::int64_t nextBlockIndex = 0;
  bool pausedForGeneration = false;

  static const json::Record<SubmitAdaptiveBlockPayload>& json_record();
};

// The adaptive_state_json that submit_adaptive_block writes, whole, in this member order.
struct AdaptiveState {
  std::int64_t blockIndex = 0;
  std::int64_t hiddenLevel = 0;
  bool pausedForGeneration = false;

  static const json::Record<AdaptiveState>& json_record();
};

// Checks "invalid_elapsed" (below 0), "invalid_hidden_level" (outside 1 to 100), "invalid_block_index"
// (below 0: no block comes before the first), the flags, the marks; then stores the learner's work, the
// elapsed seconds as given and the new state, replacing any earlier state or none, and raises the attempt's
// revision (attempt_lifecycle.hpp). The timer state stays.
// "attempt_not_found" unless the account's attempt is in progress.
Status submit_adaptive_block(DbState& db, const SubmitAdaptiveBlockPayload& payload);

// Sets "pausedForGeneration" to false in place, keeping every other member of the state. The learner's work
// does not change, nor does the attempt's revision.
// "attempt_not_found" unless the account's attempt is in progress and adaptive.
Status continue_adaptive_attempt(DbState& db, std::string_view attempt_id, std::string_view account_id);

// What a block job reads before it writes the next block, and what its save is later compared against.
struct AdaptiveGenerationContext {
  std::string exam_id;
  json::Value exam_content;
  std::int64_t block_index = 0;
  std::int64_t hidden_level = 0;
  std::string attempt_id;
  std::string stored_content;  // content_json exactly as read
};

// The account's in-progress attempt joined to its exam of the same account: "Query returned no rows" when
// there is none, "attempt_not_adaptive" without a state, the reader's message for a state that is not JSON,
// "invalid_adaptive_state" unless "blockIndex" is a whole number from 0 and "hiddenLevel" a whole number,
// then the reader's message for content that is not JSON.
Result<AdaptiveGenerationContext> adaptive_generation_context(DbState& db, std::string_view attempt_id,
                                                              std::string_view account_id);

// Replaces the exam content read into `read` with `content`, unchecked, but only while nothing has moved
// since the read: the attempt is still open (in progress, or paused while the block was written) at the
// same block index and the content is still the text that was read. So two deliveries of one block, or a late delivery after a later block, cannot
// overwrite each other: the loser gets "adaptive_block_stale" and nothing changes. "exam_not_found" when
// the account has no such exam any more (a discarded attempt takes its exam with it).
Status save_adaptive_block_content(DbState& db, const AdaptiveGenerationContext& read, std::string_view account_id,
                                   const json::Value& content);

}  // namespace nolvex::db
