// Kind "generate_flashcard_examples": for each word of a flashcard batch, an example sentence to show and
// answer options. The model writes the sentence and the wrong options; the right option is the word's own
// answer text, put in by this program, so a card can never mark a right answer wrong.
#pragma once

#include "worker_program/job_kinds.hpp"
#include "worker_program/model_client.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace nolvex::worker_program {

struct FlashcardWord {
  std::string english;
  std::vector<std::string> translations;
  static const json::Record<FlashcardWord>& json_record();
};

struct FlashcardExamplesPayload {
  std::string direction;  // "en_to_he" or "he_to_en"
  std::int64_t difficultyTarget = 50;
  std::vector<FlashcardWord> words;
  std::int64_t choiceCount = 4;
  Provider provider;
  static const json::Record<FlashcardExamplesPayload>& json_record();
};

// The model's part of one example: checked against its word by check_flashcard_examples.
struct ExampleDraft {
  std::string prompt;
  std::vector<std::string> distractors;
  static const json::Record<ExampleDraft>& json_record();
};

// What the model answers with ("flashcard_examples"): {items: [one ExampleDraft per word]}.
JsonSchema flashcard_examples_schema();

// The right answer of a word in a direction: its first translation (en_to_he) or the English word.
std::string flashcard_answer(const FlashcardWord& word, const std::string& direction);

// Nothing when the drafts hold for the words, else the first reason they do not: one draft per word; a
// prompt that is not blank, holds the English word (en_to_he) or does not give it away (he_to_en); exactly
// choiceCount - 1 wrong options, in the answer's language, none blank, none repeated, none one of the word's
// own answers.
std::optional<std::string> check_flashcard_examples(const FlashcardExamplesPayload& payload,
                                                    const std::vector<ExampleDraft>& drafts);

JobOutcome generate_flashcard_examples(JobContext& ctx, const FlashcardExamplesPayload& payload);

JobKind flashcard_examples_kind();

}  // namespace nolvex::worker_program
