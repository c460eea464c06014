// The exam content of an adaptive exam, block by block: the one-block generation request (the block
// skeleton) with its share of the exam's words, the merge of a written block into the content, and the
// mark of a block whose hosted generation was settled. Pure functions over the stored content.
//
// A whole number here is a JSON integer that fits 64 bits (2.0 is not one). Counts that are not positive
// whole numbers count as 0 wherever they are added up.
#pragma once

#include "commands/error.hpp"
#include "json/json.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::commands {

// A section's list of dealt words is kept to this length; no block asks for more questions than that.
inline constexpr std::size_t kMaxSectionWords = 1000;
// The distinct words dealt out over the sections.
inline constexpr std::size_t kMaxVocabularyPool = 40;

struct BlockSkeleton {
  json::Value skeleton;
  std::int64_t section_index = 0;
};

// The content without `questions`, `validation`, `draftMode`, `model`, `rules`, `adaptivePlan` and
// `vocabularyAssignment`, with `id` "{exam id}:block{n}", `difficultyLabel` "Difficulty target {d}/100"
// (d the level clamped to 1..100), `difficultyTarget` (the level as it is), `fixedDifficultyBatch`,
// `adaptiveBlockIndex`, `questionCount`, `totalPoints` (points per question, 2 when the section has none,
// times the count, as a float), `sections` holding the block's section alone (its `itemCount` the block's
// count; its `passage` only when an earlier block wrote it) and `vocabularyWords` when the block has any.
// "invalid_adaptive_plan" without such a block or with a section index or count that is no whole number;
// "invalid_exam_content" for a section index outside the sections or content that is no object.
std::expected<BlockSkeleton, Error> build_block_skeleton(const json::Value& content, std::int64_t block_index,
                                                         std::int64_t hidden_level);

// The per-section lists of a `vocabularyAssignment` array: the texts of each element that is an array, as
// they are; none when the assignment is not an array.
std::optional<std::vector<std::vector<std::string>>> parse_vocabulary_assignment(const json::Value& assignment);

// The block's share of its section's list: a reading section's first block takes the whole list and later
// ones nothing; any other block takes `question_count` words after those of the earlier blocks of its
// section.
std::vector<std::string> vocabulary_for_block(const std::vector<std::vector<std::string>>& lists,
                                              const json::Value& blocks, std::int64_t block_index,
                                              std::int64_t section_index, std::string_view section_type,
                                              std::int64_t question_count);

// The block's words: from the content's `vocabularyAssignment` when it is an array, else its
// `vocabularyWords` (trimmed, blanks and repeats dropped, at most kMaxVocabularyPool) dealt over the
// sections in order, round and round: 10 to a reading section, `itemCount` to any other.
std::vector<std::string> resolve_block_vocabulary(const json::Value& content, const json::Value& blocks,
                                                  std::int64_t block_index, std::int64_t section_index,
                                                  std::string_view section_type, std::int64_t question_count);

// The content with the draft's questions appended (each object renamed "{exam id}:q{position}" and placed
// in the section, its metering keys dropped) and the draft's first section's passage, when it has one, as
// the section's passage. Nothing else of the draft is taken. "invalid_block_draft" without a `questions`
// list; "invalid_exam_content" for content that is no object.
std::expected<json::Value, Error> merge_block_draft_into_exam(const json::Value& content, const json::Value& draft,
                                                              std::int64_t section_index);

// The content with `fundedAiSettledBlockIndex` set; "invalid_exam_content" for content that is no object.
std::expected<json::Value, Error> mark_adaptive_block_billing_confirmed(json::Value content, std::int64_t block_index);

// Whether the content already holds the questions of the block and of every block before it.
bool block_already_written(const json::Value& content, std::int64_t block_index);

// The block a draft says it was written for, by its `adaptiveBlockIndex` or an `id` of the form
// "{exam id}:block{n}"; none when it says nothing.
std::optional<std::int64_t> block_named_by_draft(const json::Value& draft, std::string_view exam_id);

// The content's `id` when it is a text, else "exam".
std::string exam_id_of(const json::Value& content);

}  // namespace nolvex::commands
