/*
 * Works out, from an exam's JSON, what one block of its adaptive plan should ask for, and folds
 * the written block back in. build_block_skeleton cuts the exam down to one section with the
 * block's question count and share of the vocabulary. It also returns the section's index in the
 * exam, which merge_block_draft_into_exam needs to put the draft in its place.
 * block_named_by_draft and block_already_written tell which block a draft is for and whether the
 * exam already holds it. No state is kept between calls.
 */
#include "commands/adaptive_blocks.hpp"

#include "commands/metering_keys.hpp"
#include "db/error.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace nolvex::commands {
namespace {

using json::Value;

constexpr std::string_view kReading = "reading_comprehension";
constexpr std::int64_t kReadingQuota = 10;
constexpr double kDefaultPointsPerQuestion = 2;

using json::member;
using json::whole_number;

// A count as it adds up: positive whole numbers with their value, anything else 0.
std::int64_t count_of(const Value* v) {
  const auto n = whole_number(v);
  return n && *n > 0 ? *n : 0;
}

// b must not be negative, or the subtraction would overflow; callers pass counts already known to
// be 0 or more.
std::int64_t add_capped(std::int64_t a, std::int64_t b) {
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

Error plan_error() { return Error(ErrorCode::invalid_adaptive_plan); }
Error content_error() {
  return Error(ErrorCode::storage, db::Error(db::ErrorCode::invalid_exam_content).text);
}

// The view points into the object's own string, so the object must outlive it.
std::string_view text_at(const Value& object, const char* key) {
  const Value* v = member(object, key);
  return v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
}

// The blocks before `block_index` that name the same section.
std::vector<const Value*> earlier_blocks_of(const Value& blocks, std::int64_t block_index, std::int64_t section_index) {
  std::vector<const Value*> out;
  if (!blocks.is_array()) return out;
  const auto end =
      static_cast<std::size_t>(std::clamp<std::int64_t>(block_index, 0, static_cast<std::int64_t>(blocks.size())));
  for (std::size_t i = 0; i < end; ++i)
    if (whole_number(member(blocks[i], "sectionIndex")) == section_index) out.push_back(&blocks[i]);
  return out;
}

// The pool of `vocabularyWords` dealt over `sections` in order, round and round.
std::vector<std::vector<std::string>> dealt_lists(const Value& content) {
  std::vector<std::string> pool;
  if (const Value* words = member(content, "vocabularyWords"); words && words->is_array()) {
    for (const auto& w : *words) {
      if (pool.size() == kMaxVocabularyPool) break;
      if (!w.is_string()) continue;
      const std::string trimmed(text::trim(w.get_ref<const std::string&>()));
      // Repeats are dropped, so the pool keeps the order of first appearance. The comparison is
      // exact: Cat and cat are two words.
      if (trimmed.empty() || std::find(pool.begin(), pool.end(), trimmed) != pool.end()) continue;
      pool.push_back(trimmed);
    }
  }
  const Value* sections = member(content, "sections");
  std::vector<std::vector<std::string>> lists(sections && sections->is_array() ? sections->size() : 0);
  if (pool.empty()) return lists;
  std::uint64_t cursor = 0;  // where the next section starts, modulo the pool
  // With a pool of 5 and quotas of 3 and 4, both within kMaxSectionWords, the first section gets
  // words 0 to 2 and the second 3, 4, 0 and 1, leaving the cursor at 2. A quota above the pool
  // size repeats words within the section.
  for (std::size_t s = 0; s < lists.size(); ++s) {
    const Value& section = (*sections)[s];
    const std::int64_t quota =
        text_at(section, "type") == kReading ? kReadingQuota : count_of(member(section, "itemCount"));
    const auto kept = std::min<std::uint64_t>(static_cast<std::uint64_t>(quota), kMaxSectionWords);
    for (std::uint64_t k = 0; k < kept; ++k) lists[s].push_back(pool[(cursor + k) % pool.size()]);
    // The cursor moves by the whole quota, so the sections after a long one are dealt as if it were kept.
    cursor = (cursor + static_cast<std::uint64_t>(quota) % pool.size()) % pool.size();
  }
  return lists;
}

}  // namespace

// Prefix of the block and question ids made below; without a text id they become exam:block0,
// exam:q0 and so on.
std::string exam_id_of(const json::Value& content) {
  const Value* v = member(content, "id");
  return v && v->is_string() ? v->get<std::string>() : std::string("exam");
}

std::optional<std::vector<std::vector<std::string>>> parse_vocabulary_assignment(const json::Value& assignment) {
  if (!assignment.is_array()) return std::nullopt;
  std::vector<std::vector<std::string>> lists;
  lists.reserve(assignment.size());
  // An element that is not a list still takes its place as an empty one: lists are matched to
  // sections by index, and skipping it would shift the words of every later section.
  for (const auto& element : assignment) {
    auto& list = lists.emplace_back();
    if (!element.is_array()) continue;
    for (const auto& w : element)
      if (w.is_string()) list.push_back(w.get<std::string>());
  }
  return lists;
}

// Slices the section's list by the question counts of its earlier blocks. With 8 words and blocks
// of 3, 4 and 4 questions, the first takes words 0 to 2, the second 3 to 6 and the third just word
// 7.
std::vector<std::string> vocabulary_for_block(const std::vector<std::vector<std::string>>& lists,
                                              const json::Value& blocks, std::int64_t block_index,
                                              std::int64_t section_index, std::string_view section_type,
                                              std::int64_t question_count) {
  if (section_index < 0 || static_cast<std::uint64_t>(section_index) >= lists.size()) return {};
  const auto& list = lists[static_cast<std::size_t>(section_index)];
  if (list.empty()) return {};
  const auto earlier = earlier_blocks_of(blocks, block_index, section_index);
  // The first block of a reading section has the passage written, so it takes the entire list and
  // later blocks take none.
  if (section_type == kReading) return earlier.empty() ? list : std::vector<std::string>{};
  std::int64_t offset = 0;
  for (const Value* b : earlier) offset = add_capped(offset, count_of(member(*b, "questionCount")));
  const auto length = static_cast<std::int64_t>(list.size());
  // A negative count takes nothing.
  if (offset >= length || question_count <= 0) return {};
  const std::int64_t end = std::min(length, add_capped(offset, question_count));
  return std::vector<std::string>(list.begin() + offset, list.begin() + end);
}

std::vector<std::string> resolve_block_vocabulary(const json::Value& content, const json::Value& blocks,
                                                  std::int64_t block_index, std::int64_t section_index,
                                                  std::string_view section_type, std::int64_t question_count) {
  // A stored assignment wins as soon as it is an array, even an empty one, which then gives no
  // words. Otherwise the words are dealt afresh from the content, with the same result as long as
  // its words and sections stay the same.
  const Value* assignment = member(content, "vocabularyAssignment");
  auto lists = assignment ? parse_vocabulary_assignment(*assignment) : std::nullopt;
  if (!lists) lists = dealt_lists(content);
  return vocabulary_for_block(*lists, blocks, block_index, section_index, section_type, question_count);
}

std::expected<BlockSkeleton, Error> build_block_skeleton(const json::Value& content, std::int64_t block_index,
                                                         std::int64_t hidden_level) {
  const Value* plan = member(content, "adaptivePlan");
  const Value* blocks = plan ? member(*plan, "blocks") : nullptr;
  if (!blocks || !blocks->is_array() || block_index < 0 || static_cast<std::uint64_t>(block_index) >= blocks->size())
    return std::unexpected(plan_error());
  const Value& block = (*blocks)[static_cast<std::size_t>(block_index)];
  const auto section_index = whole_number(member(block, "sectionIndex"));
  if (!section_index) return std::unexpected(plan_error());
  const auto question_count = whole_number(member(block, "questionCount"));
  if (!question_count) return std::unexpected(plan_error());
  const bool section_written_before = !earlier_blocks_of(*blocks, block_index, *section_index).empty();

  const Value* sections = member(content, "sections");
  if (!sections || !sections->is_array() || *section_index < 0 ||
      static_cast<std::uint64_t>(*section_index) >= sections->size())
    return std::unexpected(content_error());
  const Value& stored_section = (*sections)[static_cast<std::size_t>(*section_index)];
  const Value* points = member(stored_section, "pointsPerQuestion");
  const double points_per_question = points && points->is_number() ? points->get<double>() : kDefaultPointsPerQuestion;
  Value section = stored_section;
  if (section.is_object()) {
    section["itemCount"] = *question_count;
    // The first block of a section has its passage written; later ones ask about the passage it wrote.
    if (!section_written_before) section.erase("passage");
  }
  const std::string exam_id = exam_id_of(content);

  if (!content.is_object()) return std::unexpected(content_error());
  Value skeleton = content;
  // Removed from the copy only: the vocabulary lookup below still reads the assignment from
  // content.
  for (const char* key :
       {"questions", "validation", "draftMode", "model", "rules", "adaptivePlan", "vocabularyAssignment"})
    skeleton.erase(key);
  // block_named_by_draft parses this form, so the two must change together.
  skeleton["id"] = exam_id + ":block" + std::to_string(block_index);
  skeleton["difficultyLabel"] =
      "Difficulty target " + std::to_string(std::clamp<std::int64_t>(hidden_level, 1, 100)) + "/100";
  skeleton["difficultyTarget"] = hidden_level;
  skeleton["fixedDifficultyBatch"] = true;
  skeleton["adaptiveBlockIndex"] = block_index;
  skeleton["questionCount"] = *question_count;
  skeleton["totalPoints"] = points_per_question * static_cast<double>(*question_count);
  skeleton["sections"] = Value::array({std::move(section)});

  const auto words = resolve_block_vocabulary(content, *blocks, block_index, *section_index,
                                              text_at(stored_section, "type"), *question_count);
  // The skeleton was copied with the exam's own vocabularyWords, so when this block has no words
  // the key must go, or the block would be given the whole pool.
  if (words.empty())
    skeleton.erase("vocabularyWords");
  else
    skeleton["vocabularyWords"] = words;
  return BlockSkeleton{std::move(skeleton), *section_index};
}

// Appends to the stored questions, so merging one draft twice stores its questions twice;
// block_already_written can tell beforehand. The caller's content is left as it was.
std::expected<json::Value, Error> merge_block_draft_into_exam(const json::Value& content, const json::Value& draft,
                                                              std::int64_t section_index) {
  Value merged = content;
  const std::string exam_id = exam_id_of(content);
  const Value* stored = member(content, "questions");
  Value questions = stored && stored->is_array() ? *stored : Value::array();
  const Value* written = member(draft, "questions");
  if (!written || !written->is_array()) return std::unexpected(Error(ErrorCode::invalid_block_draft));
  for (const auto& question : *written) {
    if (!question.is_object()) {
      questions.push_back(question);
      continue;
    }
    Value q = without_metering_keys(question);
    // Numbered by position in the exam, not in the draft: with 5 questions stored, a draft of 3
    // becomes q5, q6 and q7.
    q["id"] = exam_id + ":q" + std::to_string(questions.size());
    // The skeleton holds a single section, so an index taken from the draft could not be relied on
    // to name the exam's section.
    q["sectionIndex"] = section_index;
    questions.push_back(std::move(q));
  }

  // The block's section is the draft's first. A missing or null passage leaves the one stored
  // earlier in place.
  std::optional<Value> passage;
  if (const Value* draft_sections = member(draft, "sections");
      draft_sections && draft_sections->is_array() && !draft_sections->empty())
    if (const Value* p = member((*draft_sections)[0], "passage"); p && !p->is_null())
      passage = without_metering_keys(*p);

  if (!merged.is_object()) return std::unexpected(content_error());
  merged["questions"] = std::move(questions);
  if (passage) {
    Value& sections = merged["sections"];
    // With no such section the passage is dropped, while the questions are still merged.
    if (sections.is_array() && section_index >= 0 && static_cast<std::uint64_t>(section_index) < sections.size() &&
        sections[static_cast<std::size_t>(section_index)].is_object())
      sections[static_cast<std::size_t>(section_index)]["passage"] = std::move(*passage);
  }
  return merged;
}

std::expected<json::Value, Error> mark_adaptive_block_billing_confirmed(json::Value content, std::int64_t block_index) {
  if (!content.is_object()) return std::unexpected(content_error());
  // One value, not a list: a later call replaces the index stored before.
  content["fundedAiSettledBlockIndex"] = block_index;
  return content;
}

// Compares the questions held with the planned counts added up through this block. With blocks of
// 5, 5 and 4, block 1 needs 10 questions: 9 held gives false, 10 gives true. A block outside the
// plan gives false.
bool block_already_written(const json::Value& content, std::int64_t block_index) {
  const Value* plan = member(content, "adaptivePlan");
  const Value* blocks = plan ? member(*plan, "blocks") : nullptr;
  if (!blocks || !blocks->is_array() || block_index < 0 || static_cast<std::uint64_t>(block_index) >= blocks->size())
    return false;
  std::int64_t through = 0;
  for (std::size_t i = 0; i <= static_cast<std::size_t>(block_index); ++i)
    through = add_capped(through, count_of(member((*blocks)[i], "questionCount")));
  const Value* questions = member(content, "questions");
  const auto held = questions && questions->is_array() ? static_cast<std::int64_t>(questions->size()) : 0;
  return held >= through;
}

std::optional<std::int64_t> block_named_by_draft(const json::Value& draft, std::string_view exam_id) {
  // A number in the draft wins over its id. It is returned without a range check, so the caller
  // has to compare it with the plan.
  if (const auto n = whole_number(member(draft, "adaptiveBlockIndex"))) return n;
  const std::string_view id = text_at(draft, "id");
  const std::string prefix = std::string(exam_id) + ":block";
  if (!id.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = id.substr(prefix.size());
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The digits must run to the end: for exam id e1, e1:block12 gives 12, while e1:block12x and
  // e1:block give nothing.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace nolvex::commands
