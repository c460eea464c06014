// The content of an adaptive exam, block by block: the block skeleton and its refusals, how the exam's words
// are dealt out to the blocks, and what a merge takes from a written block.
#include "commands/adaptive_blocks.hpp"
#include "commands/metering_keys.hpp"

#include <gtest/gtest.h>

using namespace nolvex;
using json::Value;

namespace {

Value parse(std::string_view text) { return json::parse_json(text).value(); }

// Two sections; the plan writes section 0 in one block and section 1 (reading) in two.
Value exam() {
  return parse(R"({"id":"e1","templateName":"T","contentLanguage":"en","draftMode":"ai","model":"m",
    "validation":[],"rules":{"mode":"free"},"fundedAiParentJobId":"p-1","fundedAiSettledBlockIndex":0,
    "adaptivePlan":{"mode":"checkpoint","blocks":[{"sectionIndex":0,"questionCount":2},
      {"sectionIndex":1,"questionCount":3},{"sectionIndex":1,"questionCount":2}]},
    "sections":[{"title":"A","type":"multiple_choice","itemCount":2,"pointsPerQuestion":1.5},
      {"title":"R","type":"reading_comprehension","itemCount":5,"passage":{"id":"p","text":"Old."}}],
    "questions":[{"id":"e1:q0"},{"id":"e1:q1"}],
    "vocabularyWords":["apple"," apple","pear","","fig"]})");
}

std::string skeleton_or_error(const Value& content, std::int64_t block, std::int64_t level) {
  auto r = commands::build_block_skeleton(content, block, level);
  return r ? json::write(r->skeleton) + " @" + std::to_string(r->section_index) : "error " + r.error().text;
}

TEST(AdaptiveBlocks, TheSkeletonOfABlock) {
  // The first reading block: no passage, the section's ten dealt words, the exam's other keys kept.
  EXPECT_EQ(skeleton_or_error(exam(), 1, 250),
            R"({"adaptiveBlockIndex":1,"contentLanguage":"en","difficultyLabel":"Difficulty target 100/100",)"
            R"("difficultyTarget":250,"fixedDifficultyBatch":true,"fundedAiParentJobId":"p-1","fundedAiSettledBlockIndex":0,)"
            R"("id":"e1:block1","questionCount":3,"sections":[{"itemCount":3,"title":"R","type":"reading_comprehension"}],)"
            R"("templateName":"T","totalPoints":6.0,)"
            R"("vocabularyWords":["fig","apple","pear","fig","apple","pear","fig","apple","pear","fig"]} @1)");
  // The second block of that section keeps the passage its first block wrote, and gets no words.
  const Value second = commands::build_block_skeleton(exam(), 2, 0)->skeleton;
  EXPECT_EQ(second.at("sections")[0].at("passage"), (Value{{"id", "p"}, {"text", "Old."}}));
  EXPECT_EQ(second.at("difficultyLabel"), "Difficulty target 1/100");
  EXPECT_EQ(second.at("difficultyTarget"), 0);
  EXPECT_FALSE(second.contains("vocabularyWords"));
  // Block 0: the first two words; points per question from the section.
  const Value first = commands::build_block_skeleton(exam(), 0, 50)->skeleton;
  EXPECT_EQ(first.at("vocabularyWords"), (Value{"apple", "pear"}));
  EXPECT_EQ(json::write(first.at("totalPoints")), "3.0");

  struct Case {
    const char* what;
    const char* pointer;
    Value value;
    std::int64_t block;
    std::string outcome;  // a part of the skeleton, or the error
  };
  const Case cases[] = {
      {"a block index past the plan", "/id", "e1", 3, "error invalid_adaptive_plan"},
      {"a section index that is a float", "/adaptivePlan/blocks/0/sectionIndex", 0.0, 0, "error invalid_adaptive_plan"},
      {"a count that is a text", "/adaptivePlan/blocks/0/questionCount", "2", 0, "error invalid_adaptive_plan"},
      {"no plan", "/adaptivePlan", nullptr, 0, "error invalid_adaptive_plan"},
      {"a section index past the sections", "/adaptivePlan/blocks/0/sectionIndex", 2, 0, "error invalid_exam_content"},
      {"a negative section index", "/adaptivePlan/blocks/0/sectionIndex", -1, 0, "error invalid_exam_content"},
      {"no points per question: 2 each", "/sections/0/pointsPerQuestion", nullptr, 0, R"("totalPoints":4.0)"},
      {"an id that is no text", "/id", 7, 0, R"("id":"exam:block0")"},
      {"a section that is no object is copied", "/sections/0", "loose", 0, R"("sections":["loose"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Value content = exam();
    content[Value::json_pointer(c.pointer)] = c.value;
    const std::string got = skeleton_or_error(content, c.block, 50);
    EXPECT_NE(got.find(c.outcome), std::string::npos) << got;
  }
}

std::vector<std::string> words_of_block(const Value& content, std::int64_t block) {
  auto r = commands::build_block_skeleton(content, block, 50);
  EXPECT_TRUE(r) << r.error();
  std::vector<std::string> out;
  if (r && r->skeleton.contains("vocabularyWords"))
    for (const auto& w : r->skeleton.at("vocabularyWords")) out.push_back(w);
  return out;
}

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back("w" + std::to_string(i));
  return out;
}

TEST(AdaptiveBlocks, TheExamsWordsDealtToItsBlocks) {
  // Three sections of five over a pool of twelve: the third wraps round to the pool's start.
  Value three = parse(R"({"id":"e","adaptivePlan":{"blocks":[{"sectionIndex":0,"questionCount":5},
      {"sectionIndex":1,"questionCount":5},{"sectionIndex":2,"questionCount":5}]},
      "sections":[{"type":"multiple_choice","itemCount":5},{"type":"restatement","itemCount":5},
                  {"type":"multiple_choice","itemCount":5}]})");
  three["vocabularyWords"] = numbered(0, 12);
  EXPECT_EQ(words_of_block(three, 1), numbered(5, 10));
  EXPECT_EQ(words_of_block(three, 2), (std::vector<std::string>{"w10", "w11", "w0", "w1", "w2"}));

  // One section of ten words over blocks of four: 0-3, 4-7, 8-9, then nothing.
  Value split = parse(R"({"adaptivePlan":{"blocks":[{"sectionIndex":0,"questionCount":4},{"sectionIndex":0,"questionCount":4},
      {"sectionIndex":0,"questionCount":4},{"sectionIndex":0,"questionCount":4}]},
      "sections":[{"type":"multiple_choice","itemCount":10}]})");
  split["vocabularyWords"] = numbered(0, 10);
  EXPECT_EQ(words_of_block(split, 0), numbered(0, 4));
  EXPECT_EQ(words_of_block(split, 2), numbered(8, 10));
  EXPECT_EQ(words_of_block(split, 3), std::vector<std::string>{});

  // Fifty distinct words: only the first forty are dealt (a section of fifty items shows where it wraps).
  Value many = split;
  many["sections"][0]["itemCount"] = 50;
  many["adaptivePlan"]["blocks"][0]["questionCount"] = 50;
  many["vocabularyWords"] = numbered(0, 50);
  auto dealt = words_of_block(many, 0);
  ASSERT_EQ(dealt.size(), 50u);
  EXPECT_EQ(dealt[39], "w39");
  EXPECT_EQ(dealt[40], "w0");

  // An assignment, even an empty one, wins over the exam's word list; its texts are taken as they are.
  Value assigned = split;
  assigned["vocabularyAssignment"] = Value::array();
  EXPECT_EQ(words_of_block(assigned, 0), std::vector<std::string>{});
  assigned["vocabularyAssignment"] = parse(R"([[" a ", 5, "a", "b", "c", "d"]])");
  EXPECT_EQ(words_of_block(assigned, 0), (std::vector<std::string>{" a ", "a", "b", "c"}));
  EXPECT_EQ(words_of_block(assigned, 1), (std::vector<std::string>{"d"}));

  // Counts no one would write still end with an answer: a vast section keeps a bounded list, a negative
  // count takes nothing, and earlier blocks past the list leave nothing.
  Value vast = split;
  vast["sections"][0]["itemCount"] = std::int64_t{1} << 60;
  vast["adaptivePlan"]["blocks"][0]["questionCount"] = std::int64_t{1} << 62;
  EXPECT_EQ(words_of_block(vast, 0).size(), commands::kMaxSectionWords);
  EXPECT_EQ(words_of_block(vast, 1), std::vector<std::string>{});
  vast["adaptivePlan"]["blocks"][0]["questionCount"] = -3;
  EXPECT_EQ(words_of_block(vast, 0), std::vector<std::string>{});
  EXPECT_EQ(words_of_block(vast, 1), numbered(0, 4));  // the negative block counted 0
}

TEST(AdaptiveBlocks, WhatAMergeTakesFromAWrittenBlock) {
  Value content = exam();
  content["questions"] = parse(R"([{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"},{"id":"e"}])");
  const Value draft = parse(R"({"id":"e1:block1","model":"x","draftMode":"ai","sections":[{"passage":{"id":"p2","text":"New.","deliveryId":"d"}}],
      "questions":[{"id":"own","sectionIndex":0,"prompt":"One","fundedAiParentJobId":"p-9","costAgorot":30},
                   "loose",{"prompt":"Three"}]})");
  auto merged = commands::merge_block_draft_into_exam(content, draft, 1);
  ASSERT_TRUE(merged) << merged.error();
  const Value& q = merged->at("questions");
  ASSERT_EQ(q.size(), 8u);
  EXPECT_EQ(q[5], (Value{{"id", "e1:q5"}, {"sectionIndex", 1}, {"prompt", "One"}}));  // metering keys dropped
  EXPECT_EQ(q[6], "loose");
  EXPECT_EQ(q[7], (Value{{"id", "e1:q7"}, {"sectionIndex", 1}, {"prompt", "Three"}}));
  EXPECT_EQ(merged->at("sections")[1].at("passage"), (Value{{"id", "p2"}, {"text", "New."}}));
  // Nothing else of the draft; the exam's own keys stay, its metering keys included.
  Value expected = content;
  expected["questions"] = q;
  expected["sections"][1]["passage"] = merged->at("sections")[1].at("passage");
  EXPECT_EQ(*merged, expected);

  Value null_passage = draft;
  null_passage["sections"][0]["passage"] = nullptr;
  EXPECT_EQ(commands::merge_block_draft_into_exam(content, null_passage, 1)->at("sections"), content.at("sections"));
  EXPECT_EQ(commands::merge_block_draft_into_exam(content, draft, 7)->at("sections"), content.at("sections"));
  for (const Value& bad : {parse(R"({"questions":{}})"), parse("[]"), Value()})
    EXPECT_EQ(commands::merge_block_draft_into_exam(content, bad, 1).error().text, "invalid_block_draft");
  EXPECT_EQ(commands::merge_block_draft_into_exam(Value("x"), draft, 1).error().text, "invalid_exam_content");

  auto marked = commands::mark_adaptive_block_billing_confirmed(content, 2);
  EXPECT_EQ(marked->at("fundedAiSettledBlockIndex"), 2);
  EXPECT_EQ(*commands::mark_adaptive_block_billing_confirmed(*marked, 2), *marked);
  EXPECT_EQ(commands::mark_adaptive_block_billing_confirmed(Value::array(), 2).error().text, "invalid_exam_content");
}

TEST(AdaptiveBlocks, ABlockAlreadyInTheExamAndTheBlockADraftNames) {
  // The plan's blocks hold 2, 3 and 2 questions.
  const std::pair<std::size_t, std::vector<bool>> held[] = {
      {1, {false, false, false}}, {2, {true, false, false}}, {5, {true, true, false}}, {7, {true, true, true}}};
  for (const auto& [count, written] : held) {
    Value content = exam();
    content["questions"] = Value::array();
    for (std::size_t i = 0; i < count; ++i) content["questions"].push_back(Value::object());
    for (std::int64_t b = 0; b < 3; ++b)
      EXPECT_EQ(commands::block_already_written(content, b), written[static_cast<std::size_t>(b)]) << count << " " << b;
  }
  const std::pair<Value, std::optional<std::int64_t>> drafts[] = {
      {parse(R"({"id":"e1:block2"})"), 2},
      {parse(R"({"id":"e1:block2","adaptiveBlockIndex":4})"), 4},
      {parse(R"({"id":"e1:block"})"), std::nullopt},
      {parse(R"({"id":"e1:block2x"})"), std::nullopt},
      {parse(R"({"id":"other:block2"})"), std::nullopt},
      {parse(R"({"adaptiveBlockIndex":1.0})"), std::nullopt},
      {Value("e1:block2"), std::nullopt},
  };
  for (const auto& [draft, block] : drafts) EXPECT_EQ(commands::block_named_by_draft(draft, "e1"), block) << draft;
}

TEST(MeteringKeys, DroppedFromAnObjectOnly) {
  const Value delivered = parse(R"({"deliveryId":"d","resultHash":"h","parentJobId":"p","quoteId":"q","billing":{},
      "learningBilling":{},"availableBalanceAgorot":5,"adaptiveBlockIndex":1,"fundedAiParentJobId":"f",
      "fundedAiSettledBlockIndex":0,"adaptiveParentSkeleton":{},"score":3,"nested":{"deliveryId":"kept"},"Agorot":1})");
  EXPECT_EQ(commands::without_metering_keys(delivered), parse(R"({"score":3,"nested":{"deliveryId":"kept"}})"));
  EXPECT_EQ(commands::without_metering_keys(Value::array({"deliveryId"})), Value::array({"deliveryId"}));
}

}  // namespace
