/*
 * Asks a model for example sentences and wrong options for a small batch of vocabulary words and
 * builds multiple-choice items from them. The payload is checked before a client is opened, and
 * chat_json gets both a schema and a check that compares drafts with words by position. The right
 * answer is then inserted among the wrong options at a place taken from a hash of the English
 * word. This last step leans on the earlier checks: a choiceCount in range, an answer for each
 * word, and one draft per word in the same order.
 */
#include "worker_program/flashcard_examples.hpp"

#include "text/text.hpp"
#include "worker_program/learner_data.hpp"
#include "worker_program/text_direction.hpp"

#include <cstdint>
#include <set>

namespace nolvex::worker_program {

NOLVEX_JSON_RECORD(FlashcardWord,
      json::required("english", &FlashcardWord::english),
      json::required("translations", &FlashcardWord::translations))

NOLVEX_JSON_RECORD(FlashcardExamplesPayload,
      json::required("direction", &FlashcardExamplesPayload::direction),
      json::with_default("difficultyTarget", &FlashcardExamplesPayload::difficultyTarget, std::int64_t{50}),
      json::required("words", &FlashcardExamplesPayload::words),
      json::with_default("choiceCount", &FlashcardExamplesPayload::choiceCount, std::int64_t{4}),
      json::required("provider", &FlashcardExamplesPayload::provider))

NOLVEX_JSON_RECORD(ExampleDraft,
      json::required("prompt", &ExampleDraft::prompt),
      json::required("distractors", &ExampleDraft::distractors))

namespace {

// The model's whole answer. The schema asks for an object at the top level, so the list sits under
// items.
struct Drafts {
  std::vector<ExampleDraft> items;
  static const json::Record<Drafts>& json_record();
};
NOLVEX_JSON_RECORD(Drafts, json::required("items", &Drafts::items))

constexpr std::size_t kMaxWords = 10;

// The form in which texts are compared, so that "Dog" and " dog " count as the same option.
std::string key(std::string_view s) { return text::to_lower(text::trim(s)); }

// Any other text counts as he_to_en, which is why check_payload has to refuse unknown directions
// before this is relied on.
bool en_to_he(const std::string& direction) { return direction == "en_to_he"; }

// The same 32-bit FNV-1a the page uses for its choices, over the UTF-16 code units of the text.
std::uint32_t fnv1a32(std::string_view s) {
  std::uint32_t h = 2166136261u;
  std::size_t i = 0;
  // A whole unit goes in with one XOR and one multiply, not byte by byte, and the unsigned product
  // wraps modulo 2^32. Changing either would move the right answers away from the places the page
  // computes.
  auto unit = [&](std::uint32_t u) {
    h ^= u;
    h *= 16777619u;
  };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    std::size_t n;
    // The high bits of the lead byte choose the length: 0 means one byte, 110 two, 1110 three,
    // anything else four. The Hebrew letter alef, D7 90, gives 0x17 << 6 | 0x10 = 0x5D0.
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if (c >> 5 == 6) {
      cp = c & 0x1F;
      n = 2;
    } else if (c >> 4 == 14) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    // The bound on i + k keeps a sequence cut off by the end of the text from being read past it.
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // Past U+FFFF, UTF-16 uses two units: U+1F30A less 0x10000 is 0xF30A, which gives 0xD83C and
      // then 0xDF0A.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return h;
}

std::string level_of(std::int64_t difficulty) {
  // Upper bounds are inclusive: 40 is still A2, 41 is B1.
  if (difficulty <= 20) return "A1 (very simple sentences, the most common words)";
  if (difficulty <= 40) return "A2 (simple everyday sentences)";
  if (difficulty <= 60) return "B1 (clear sentences on familiar topics)";
  if (difficulty <= 80) return "B2 (richer sentences, some less common words)";
  return "C1 (natural, more demanding sentences)";
}

std::string prompt_for(const FlashcardExamplesPayload& p) {
  // One choice is the right answer, so a choiceCount of 4 asks for 3 wrong ones. check_payload has
  // already required at least 2, so the subtraction cannot go below 1.
  const std::size_t wrong = static_cast<std::size_t>(p.choiceCount - 1);
  std::string s = "Level: " + level_of(p.difficultyTarget) + "; difficulty " + std::to_string(p.difficultyTarget) +
                  " of 100. The higher the difficulty, the closer the wrong options come to the right one.\n";
  // The wording goes with check_flashcard_examples: a rule about the word, the script or the
  // number of options changed in one place only would get obedient answers refused.
  if (en_to_he(p.direction)) {
    s += "For each word, write one item: `prompt`, one natural English sentence that uses "
         "the word exactly as written; `distractors`, " +
         std::to_string(wrong) +
         " Hebrew words or short phrases that could be mistaken for the word's meaning in that sentence but are "
         "wrong (none of its listed translations).\n";
  } else {
    s += "For each word, write one item: `prompt`, one English sentence with the word "
         "replaced by \"_____\", followed by the word's Hebrew translation in parentheses; `distractors`, " +
         std::to_string(wrong) +
         " English words or short phrases that could fit the gap at first sight but are wrong (never the word "
         "itself).\n";
  }
  // The order matters because drafts carry no word of their own; they are matched to the words by
  // index alone.
  s += "The words are in the WORD LIST, one per line with their translations; write one item per line, in "
       "the same order.";
  return s;
}

std::string word_list(const FlashcardExamplesPayload& p) {
  std::string s;
  for (std::size_t i = 0; i < p.words.size(); ++i) {
    s += std::to_string(i + 1) + ". " + std::string(text::trim(p.words[i].english)) + " — translations: ";
    for (std::size_t k = 0; k < p.words[i].translations.size(); ++k)
      s += (k ? ", " : "") + std::string(text::trim(p.words[i].translations[k]));
    s += "\n";
  }
  return s;
}

// The property names have to match the JSON records of Drafts and ExampleDraft, which read the
// answer. The schema sets no number of items or distractors; check_flashcard_examples does that.
JsonSchema drafts_schema() {
  json::Value item{{"type", "object"},
                   {"properties",
                    {{"prompt", {{"type", "string"}}},
                     {"distractors", {{"type", "array"}, {"items", {{"type", "string"}}}}}}},
                   {"required", {"prompt", "distractors"}},
                   {"additionalProperties", false}};
  return JsonSchema{"flashcard_examples",
                    json::Value{{"type", "object"},
                                {"properties", {{"items", {{"type", "array"}, {"items", item}}}}},
                                {"required", {"items"}},
                                {"additionalProperties", false}}};
}

// Returns the reason for a refusal, or nothing when the payload is fine. The direction comes first
// because flashcard_answer, used further down, would take an unknown one for he_to_en.
std::optional<std::string> check_payload(const FlashcardExamplesPayload& p) {
  if (p.direction != "en_to_he" && p.direction != "he_to_en")
    return "unknown direction `" + p.direction + "`, expected `en_to_he` or `he_to_en`";
  if (p.words.size() > kMaxWords) return "at most 10 words at a time";
  if (p.choiceCount < 2 || p.choiceCount > 6) return "`choiceCount` must be between 2 and 6";
  if (p.difficultyTarget < 1 || p.difficultyTarget > 100) return "`difficultyTarget` must be between 1 and 100";
  for (const auto& w : p.words) {
    if (text::is_blank(w.english)) return "a word without its English text";
    // This can only fail for en_to_he: in the other direction the answer is the English text, just
    // found not to be blank.
    if (flashcard_answer(w, p.direction).empty()) return "the word `" + w.english + "` has no translation";
  }
  return std::nullopt;
}

}  // namespace

JsonSchema flashcard_examples_schema() { return drafts_schema(); }

std::string flashcard_answer(const FlashcardWord& word, const std::string& direction) {
  // For he_to_en the answer is the English word itself. Otherwise it is the first translation that
  // is not blank, and an empty string when there is none.
  if (!en_to_he(direction)) return std::string(text::trim(word.english));
  for (const auto& t : word.translations)
    if (!text::is_blank(t)) return std::string(text::trim(t));
  return {};
}

std::optional<std::string> check_flashcard_examples(const FlashcardExamplesPayload& p,
                                                    const std::vector<ExampleDraft>& drafts) {
  // Has to come first, since the loop uses a draft's index to pick its word.
  if (drafts.size() != p.words.size())
    return "`items` must hold exactly " + std::to_string(p.words.size()) + " items, one per word in order";
  const bool forward = en_to_he(p.direction);
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    const FlashcardWord& w = p.words[i];
    const ExampleDraft& d = drafts[i];
    const std::string where = "item " + std::to_string(i + 1) + " (" + std::string(text::trim(w.english)) + ")";
    if (text::is_blank(d.prompt)) return where + ": `prompt` is empty";
    // A substring test that ignores case, not a whole-word one: for the word "run", the sentence
    // "She is running" counts as showing it. That satisfies en_to_he and is refused for he_to_en.
    const bool shows_word = key(d.prompt).find(key(w.english)) != std::string::npos;
    if (forward && !shows_word) return where + ": `prompt` must use the word exactly as written";
    if (!forward && shows_word) return where + ": `prompt` must not contain the word itself";
    if (d.distractors.size() != static_cast<std::size_t>(p.choiceCount - 1))
      return where + ": `distractors` must hold exactly " + std::to_string(p.choiceCount - 1) + " options";
    // Seeded with the right answers, so the single insert below catches both a repeated option and
    // a right answer offered as wrong. For he_to_en and the word "dog", the option "Dog" is
    // refused.
    std::set<std::string> seen;
    if (forward)
      for (const auto& t : w.translations) seen.insert(key(t));
    else
      seen.insert(key(w.english));
    for (const auto& option : d.distractors) {
      if (text::is_blank(option)) return where + ": a wrong option is empty";
      if (forward ? !has_hebrew_letter(option) : !has_latin_letter(option))
        return where + ": every wrong option must be " + (forward ? "Hebrew" : "English");
      if (!seen.insert(key(option)).second)
        return where + ": the wrong option \"" + std::string(text::trim(option)) +
               "\" repeats another option or is a right answer";
    }
  }
  return std::nullopt;
}

JobOutcome generate_flashcard_examples(JobContext& ctx, const FlashcardExamplesPayload& p) {
  if (auto refused = check_payload(p)) return std::unexpected(Error(ErrorCode::invalid_request, *refused));
  // Answered before the client is opened, so an empty batch succeeds whatever the provider
  // settings are.
  if (p.words.empty()) return json::Value{{"items", json::Value::array()}};

  auto client = ModelClient::open(p.provider.baseUrl, &ctx.cancellation(),
                                  [&ctx](const CallStatus& s) { ctx.keep_alive(s); });
  if (!client) return std::unexpected(std::move(client.error()));
  ctx.progress("writing_examples");
  // The typed read comes first because the rules work on drafts, not on raw JSON. Either failure
  // is returned as text that says what is wrong.
  const JsonCheck check = [&p](const json::Value& v) -> std::optional<std::string> {
    auto drafts = json::read<Drafts>(v);
    if (!drafts) return drafts.error();
    return check_flashcard_examples(p, drafts->items);
  };
  ChatRequest request{p.provider.model,
                      {ChatMessage{"system",
                                   "You write example sentences and answer options for the vocabulary flashcards "
                                   "of a Hebrew-speaking learner of English. Texts are plain text.\n\n" +
                                       std::string(kLearnerDataRule)},
                       learner_data_message("WORD LIST", word_list(p)), ChatMessage{"user", prompt_for(p)}},
                      0.6, std::nullopt, true};
  auto value = client->chat_json(std::move(request), drafts_schema(), check);
  if (!value) return std::unexpected(std::move(value.error()));
  // Dereferenced without a test: this relies on chat_json returning only a value that passed
  // check, whose first step is the same read.
  const Drafts drafts = *json::read<Drafts>(*value);

  json::Value items = json::Value::array();
  for (std::size_t i = 0; i < drafts.items.size(); ++i) {
    const ExampleDraft& d = drafts.items[i];
    std::vector<std::string> choices;
    for (const auto& option : d.distractors) choices.emplace_back(text::trim(option));
    // The right answer's place depends only on the word, so a batch asked again reads the same.
    const std::size_t at = fnv1a32(p.words[i].english) % static_cast<std::size_t>(p.choiceCount);
    choices.insert(choices.begin() + static_cast<std::ptrdiff_t>(at), flashcard_answer(p.words[i], p.direction));
    items.push_back(json::Value{{"prompt", std::string(text::trim(d.prompt))},
                                {"choices", choices},
                                {"correctChoiceIndex", static_cast<std::int64_t>(at)}});
  }
  return json::Value{{"items", std::move(items)}};
}

JobKind flashcard_examples_kind() {
  return job_kind<FlashcardExamplesPayload>("generate_flashcard_examples", &generate_flashcard_examples);
}

}  // namespace nolvex::worker_program
