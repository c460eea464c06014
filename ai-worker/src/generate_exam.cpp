/*
 * Turns an exam skeleton into a full draft by asking a model for the questions of one section at a
 * time. generate_exam vets the skeleton before a client is opened, then hands each section with a
 * positive itemCount to write_section, which prompts, builds draft questions from the answer, runs
 * them through the draft check and retries with the check's message. Accepted questions and
 * passages gather in a shared Job, whose question count also numbers the next section's questions,
 * so sections are written one after the other. The section's kind picks both the prompt rules and
 * the answer schema, and those two have to agree.
 */
#include "worker_program/generate_exam.hpp"

#include "authoring/draft_check.hpp"
#include "authoring/draft_shape.hpp"
#include "text/text.hpp"
#include "worker_program/document_text.hpp"
#include "worker_program/learner_data.hpp"
#include "worker_program/output.hpp"

namespace nolvex::worker_program {

// A payload without vocabularyWords reads as an empty list and one without materialText as no
// value; section_messages then leaves out the message for it.
NOLVEX_JSON_RECORD(GenerateExamPayload,
      json::required("skeleton", &GenerateExamPayload::skeleton),
      json::optional("materialText", &GenerateExamPayload::materialText),
      json::with_default("vocabularyWords", &GenerateExamPayload::vocabularyWords, std::vector<std::string>{}),
      json::required("provider", &GenerateExamPayload::provider))

namespace {

// How a section's questions are written, by the section's kind.
enum class Form { choice, short_answer, open_response };

// Any kind not named here, an unknown or empty one included, counts as choice. A new written kind
// must be added here, or its answers are read as choices.
Form form_of(std::string_view section_type) {
  if (section_type == "short_answer") return Form::short_answer;
  if (section_type == "open_response") return Form::open_response;
  return Form::choice;
}

// Coarser than the section's kind: a true_false question gets "multiple_choice" here, and
// draft_questions keeps the kind in its tag.
std::string_view question_type(Form form) {
  switch (form) {
    case Form::short_answer: return "short_answer";
    case Form::open_response: return "open_response";
    case Form::choice: break;
  }
  return "multiple_choice";
}

constexpr std::string_view kReading = "reading_comprehension";
// Its questions are multiple choice with two choices.
constexpr std::string_view kTrueFalse = "true_false";

const json::Value kString{{"type", "string"}};

// Equal bounds ask for an exact length, as string_list(4, 4) does for four choices.
json::Value string_list(int least, int most) {
  return json::Value{{"type", "array"}, {"items", kString}, {"minItems", least}, {"maxItems", most}};
}

// Each property given is also listed as required, so an optional key cannot be expressed with
// this. The names are collected first because properties is moved from below.
json::Value closed_object(json::Value properties) {
  json::Value required = json::Value::array();
  for (const auto& [key, _] : properties.items()) required.push_back(key);
  return json::Value{{"type", "object"},
                     {"properties", std::move(properties)},
                     {"required", std::move(required)},
                     {"additionalProperties", false}};
}

// Empty for a non-object, a missing key or a value that is not a string; callers cannot tell these
// from an empty text. The view points into object, so copy what has to outlive it or a change to
// it.
std::string_view text_of(const json::Value& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

// What the model is told for a section of each kind; the draft check's rules in words.
std::string kind_rules(std::string_view type, const json::Value& points, bool passage_given) {
  // Must agree with section_answer_schema, which sets the same number of choices and the same
  // index limit for these kinds.
  const std::string choices =
      "Every question has a prompt, exactly 4 choices that differ from each other, and correctChoiceIndex (0 to "
      "3) naming the one correct choice. No choice contains three underscores.";
  if (type == kTrueFalse)
    return "Every question has a prompt that is a statement to be judged, exactly 2 choices (true and false, in the "
           "content language) and correctChoiceIndex (0 or 1) naming the right judgment.";
  if (type == "sentence_completion")
    return choices + " Every prompt is one sentence with exactly one gap, written as three underscores ___, and "
                     "the choices are words or phrases that could fill it.";
  if (type == "restatement")
    return choices + " Every prompt is one sentence without any underscores; exactly one choice says the same "
                     "thing in other words, and no choice repeats the prompt.";
  // Has to stay ahead of the plain reading case, which would match too and ask for a new passage
  // that the schema then has no place for.
  if (type == kReading && passage_given)
    return "The reading passage is already written and given above as data; write questions about it, and no "
           "passage. " +
           choices + " No prompt contains three underscores.";
  if (type == kReading)
    return "First write the reading passage in passage.text: several paragraphs separated by an empty line, no "
           "underscores anywhere. Then write questions about the passage. " +
           choices + " No prompt contains three underscores.";
  if (type == "short_answer")
    return "Every question has a prompt asking for a word or a short phrase, and 2 to 6 accepted answers (the "
           "correct answer in each form a learner may write it), none of them empty.";
  // The schema keeps each criterion above 0 but cannot state the sum, so it is said in words: with
  // 10 points per question, a rubric of 6 and 4 fits.
  if (type == "open_response")
    return "Every question has a prompt asking for a written answer, a rubric of 2 to 4 criteria (each a name and "
           "points above 0) whose points add up to exactly " +
           json::write(points) + ", and a model answer.";
  // Plain multiple choice and any kind unknown here, in line with the default of form_of.
  return choices;
}

constexpr std::string_view kWriterRules =
    "You write exam questions for a study app, one section of an exam at a time, and answer with JSON only. "
    "Every prompt in a section differs from the others. Questions match the section's focus, the exam's topic "
    "and difficulty, and are written in the content language (\"en\" English, \"he\" Hebrew). When study "
    "material is given, the questions are about it; when a word list is given, the questions use those words "
    "where they fit naturally.";

// ---- The draft around the model's answers ----

struct Job {
  // These three references point at objects that generate_exam keeps alive for the whole run.
  JobContext& ctx;
  ModelClient& client;
  const GenerateExamPayload& payload;
  json::Value base;      // the skeleton without its sections and the keys a draft never takes from it
  json::Value sections;  // the skeleton's sections; reading passages are replaced as they are written
  // In section order; its size is the number that goes into the next question's id.
  json::Value questions = json::Value::array();
};

// The model's questions of one section as draft questions: only the keys of the section's kind are taken.
json::Value draft_questions(const json::Value& answer, Form form, const json::Value& section, std::size_t index,
                            std::size_t first_number, const std::string& exam_id, const std::string& passage_id) {
  json::Value out = json::Value::array();
  // Used without a test for end(): the listed check in write_section has already made sure there
  // is a questions list.
  const auto listed = answer.find("questions");
  const std::string_view type = text_of(section, "type");
  // The section sets the points, not the model; without pointsPerQuestion a question is worth 0.
  const json::Value points = section.contains("pointsPerQuestion") ? section["pointsPerQuestion"] : json::Value(0);
  std::size_t number = first_number;
  for (const auto& q : *listed) {
    // Ids run on through the exam: after a first section of 5 questions (q0 to q4) the next one
    // starts at q5. An answer that is sent back does not use up numbers, because first_number
    // grows with accepted questions alone.
    json::Value question{{"id", exam_id + ":q" + std::to_string(number++)},
                         {"type", question_type(form)},
                         {"sectionIndex", index},
                         {"tag", type.empty() ? std::string("question") : std::string(type)},
                         {"points", points}};
    // A key the model left out stays out, and a value is copied unjudged; section_problem puts
    // both before the draft check.
    auto take = [&](const char* key) {
      if (q.is_object())
        if (auto v = q.find(key); v != q.end()) question[key] = *v;
    };
    take("prompt");
    switch (form) {
      case Form::choice:
        take("choices");
        take("correctChoiceIndex");
        // written_section gets the same id, which ties the question to a newly written passage.
        if (type == kReading) question["passageId"] = passage_id;
        break;
      case Form::short_answer:
        take("acceptedAnswers");
        break;
      case Form::open_response:
        take("rubric");
        take("modelAnswer");
        break;
    }
    out.push_back(std::move(question));
  }
  return out;
}

// A later block of an adaptive exam's reading section: the passage an earlier block wrote, which its
// questions are about. (A block skeleton carries a passage only then; a whole exam's skeleton may carry a
// placeholder, which the model replaces.)
const json::Value* continued_passage(const json::Value& skeleton, const json::Value& section) {
  // The flag has to be the JSON value true; a missing key or the string "true" means no. The
  // pointer returned leads into section and must not outlive it.
  const auto batch = skeleton.find("fixedDifficultyBatch");
  if (batch == skeleton.end() || *batch != true || text_of(section, "type") != kReading) return nullptr;
  const auto p = section.find("passage");
  return p != section.end() && !text::is_blank(text_of(*p, "text")) ? &*p : nullptr;
}

// The section with the passage the model wrote (its numbered lines belong to the placeholder and go).
json::Value written_section(const json::Value& section, const json::Value& answer, const std::string& passage_id,
                            bool passage_given) {
  json::Value out = section;
  if (text_of(section, "type") != kReading || passage_given) return out;
  // Built from nothing, so of the placeholder at most the id lives on. If the answer has no text,
  // the passage goes without one to the draft check.
  json::Value passage{{"id", passage_id}};
  if (auto p = answer.find("passage"); p != answer.end() && p->is_object())
    if (auto t = p->find("text"); t != p->end()) passage["text"] = *t;
  out["passage"] = std::move(passage);
  return out;
}

// Copies base, which serves each section check and the final draft alike. The four keys set here
// are among those generate_exam takes out of it.
json::Value draft_of(const json::Value& base, json::Value sections, json::Value questions) {
  json::Value draft = base;
  draft["sections"] = std::move(sections);
  draft["questions"] = std::move(questions);
  draft["validation"] = json::Value::array();
  draft["draftMode"] = "ai";
  return draft;
}

// One section alone, as a draft of its own, through the core's check: its rules, and nothing of the others.
std::optional<std::string> section_problem(const json::Value& base, const json::Value& section, json::Value questions) {
  double total = 0;
  for (auto& q : questions) {
    // The section stands alone at position 0 here, whatever its place in the exam. The list is a
    // copy, so the caller's questions keep their real index.
    q["sectionIndex"] = 0;
    if (q["points"].is_number()) total += q["points"].get<double>();
  }
  json::Value alone = draft_of(base, json::Value::array({section}), std::move(questions));
  // A total for the whole exam would not fit one section: five questions of 4 points make 20 here,
  // even if the exam is worth 100.
  alone["totalPoints"] = total;
  if (auto ok = authoring::validate_generated_exam_draft(alone); !ok) return ok.error().text;
  return std::nullopt;
}

// Picks named keys instead of sending the whole skeleton, so a given passage stays out of this
// text and travels as data of its own. Keys that are missing are skipped. The index counts from 0,
// while the model reads it from 1.
std::string section_spec(const Job& job, const json::Value& section, std::size_t index, std::size_t count) {
  const json::Value& s = job.payload.skeleton;
  json::Value exam = json::Value::object();
  for (const char* key : {"templateName", "topic", "difficulty", "difficultyLabel", "contentLanguage",
                          "materialInstructions", "groundingMode"})
    if (auto v = s.find(key); v != s.end()) exam[key] = *v;
  json::Value part = json::Value::object();
  for (const char* key : {"title", "type", "itemCount", "pointsPerQuestion", "focus", "styleHint", "contentLanguage"})
    if (auto v = section.find(key); v != section.end()) part[key] = *v;
  return "Write section " + std::to_string(index + 1) + " of " + std::to_string(count) +
         " of this exam. The exam and the section, as JSON:\n" + json::write(json::Value{{"exam", exam}, {"section", part}}) +
         "\n\n" +
         kind_rules(text_of(section, "type"), part.value("pointsPerQuestion", json::Value(0)),
                    continued_passage(s, section) != nullptr) +
         " Write exactly " + json::write(part.value("itemCount", json::Value(0))) + " questions.";
}

// Builds the opening conversation for a section. Material, word list and passage each get a
// message if they are there, so the number of messages varies.
std::vector<ChatMessage> section_messages(const Job& job, const json::Value& section, std::size_t index,
                                          std::size_t count) {
  std::vector<ChatMessage> messages{
      ChatMessage{"system", std::string(kWriterRules) + "\n\n" + std::string(kLearnerDataRule)}};
  // The builder cuts material to the limit; a caller that did not is cut here.
  if (job.payload.materialText && !text::is_blank(*job.payload.materialText))
    messages.push_back(learner_data_message("STUDY MATERIAL", cap_text(*job.payload.materialText).text));
  if (!job.payload.vocabularyWords.empty()) {
    std::string words;
    for (const auto& w : job.payload.vocabularyWords) words += w + "\n";
    messages.push_back(learner_data_message("WORD LIST", words));
  }
  if (const json::Value* passage = continued_passage(job.payload.skeleton, section))
    messages.push_back(learner_data_message("READING PASSAGE", text_of(*passage, "text")));
  // Comes last on purpose: for a continued passage the rules call it "given above", so the passage
  // message has to precede the task.
  messages.push_back(ChatMessage{"user", section_spec(job, section, index, count)});
  return messages;
}

// Writes one section: asks, checks, and sends the answer back with the check's message while corrections
// are left. Adds the questions to the job and the written passage to its section.
std::expected<void, Error> write_section(Job& job, std::size_t index, std::size_t count, std::int64_t item_count) {
  // A copy taken once, so a retry starts from the skeleton's section and not from a rejected
  // passage.
  const json::Value section = job.sections[index];
  const std::string exam_id(text_of(job.payload.skeleton, "id"));
  const std::string type(text_of(section, "type"));
  // The index counts from 0, so a second section gets ":passage:1". An id the section's passage
  // already has wins over this one.
  std::string passage_id = exam_id + ":passage:" + std::to_string(index);
  if (auto p = section.find("passage"); p != section.end() && !text_of(*p, "id").empty())
    passage_id = std::string(text_of(*p, "id"));
  const Form form = form_of(type);
  const bool passage_given = continued_passage(job.payload.skeleton, section) != nullptr;

  ChatRequest request;
  request.model = job.payload.provider.model;
  request.temperature = 0.7;
  request.messages = section_messages(job, section, index, count);
  const JsonSchema schema{"exam_section", section_answer_schema(type, item_count, !passage_given)};
  // Looks at the shape alone, which draft_questions depends on when it loops over the list. The
  // exam's rules are judged later, by section_problem.
  const JsonCheck listed = [](const json::Value& v) -> std::optional<std::string> {
    if (v.is_object() && v.contains("questions") && v["questions"].is_array()) return std::nullopt;
    return "the answer is not an object with a \"questions\" list";
  };

  std::string progress = "generating_section_" + std::to_string(index + 1) + "_of_" + std::to_string(count);
  // With kSectionCorrections at 2, attempts 0, 1 and 2 can run: up to three answers are judged,
  // and a third that breaks a rule ends the job.
  for (int attempt = 0;; ++attempt) {
    job.ctx.progress(progress);
    auto answer = job.client.chat_json(request, schema, listed);
    // A failed call is not retried here; corrections are for answers that arrived and broke a
    // rule.
    if (!answer) return std::unexpected(std::move(answer.error()));
    json::Value questions =
        draft_questions(*answer, form, section, index, job.questions.size(), exam_id, passage_id);
    json::Value written = written_section(section, *answer, passage_id, passage_given);
    auto problem = section_problem(job.base, written, questions);
    if (!problem) {
      // The job is changed only once the check has passed, so a rejected answer leaves nothing
      // behind in it.
      for (auto& q : questions) job.questions.push_back(std::move(q));
      job.sections[index] = std::move(written);
      return {};
    }
    if (attempt == kSectionCorrections) return std::unexpected(Error(ErrorCode::draft_rejected, std::move(*problem)));
    diagnostic("asking the model to correct section " + std::to_string(index + 1) + ": " + *problem);
    // The model's own answer goes back, not the draft built from it, since that is the form it
    // must write again. Messages pile up: after two corrections the request has grown by four.
    request.messages.push_back(ChatMessage{"assistant", json::write(*answer)});
    request.messages.push_back(ChatMessage{
        "user", "That section breaks a rule of the exam check: " + *problem +
                    ". Write the whole section again as one JSON value matching the schema, with this corrected "
                    "and every other rule still kept."});
  }
}

}  // namespace

json::Value section_answer_schema(std::string_view section_type, std::int64_t count, bool write_passage) {
  json::Value question;
  switch (form_of(section_type)) {
    case Form::choice: {
      // One n drives both limits: 2 choices allow indexes 0 to 1, and 4 choices allow 0 to 3.
      const int n = section_type == kTrueFalse ? 2 : 4;
      question = closed_object({{"prompt", kString},
                                {"choices", string_list(n, n)},
                                {"correctChoiceIndex", {{"type", "integer"}, {"minimum", 0}, {"maximum", n - 1}}}});
      break;
    }
    case Form::short_answer:
      question = closed_object({{"prompt", kString}, {"acceptedAnswers", string_list(2, 6)}});
      break;
    case Form::open_response: {
      const json::Value criterion =
          closed_object({{"criterion", kString}, {"points", {{"type", "number"}, {"exclusiveMinimum", 0}}}});
      question = closed_object(
          {{"prompt", kString},
           {"rubric", {{"type", "array"}, {"items", criterion}, {"minItems", 2}, {"maxItems", 4}}},
           {"modelAnswer", kString}});
      break;
    }
  }
  json::Value properties{
      {"questions", {{"type", "array"}, {"items", question}, {"minItems", count}, {"maxItems", count}}}};
  // Added before the outer closed_object call, which thereby makes the passage a required key too.
  if (section_type == kReading && write_passage) properties["passage"] = closed_object({{"text", kString}});
  return closed_object(std::move(properties));
}

JobOutcome generate_exam(JobContext& ctx, const GenerateExamPayload& payload) {
  const json::Value& skeleton = payload.skeleton;
  // Has to come first, as the erase and at calls below work on an object's keys.
  if (!skeleton.is_object())
    return std::unexpected(Error(ErrorCode::invalid_request, "invalid skeleton: " + json::describe(skeleton) +
                                                                 " where an object was expected"));
  // The skeleton must make a draft once questions are added; nothing a model writes can mend it otherwise.
  json::Value base = skeleton;
  // draft_of sets questions, validation and draftMode anew; materialText, model and rules do not
  // reach the draft at all.
  for (const char* key : {"materialText", "questions", "validation", "draftMode", "model", "rules"}) base.erase(key);
  {
    // The copy gets an empty question list so that the shape can be read before any question
    // exists; base stays without one.
    json::Value probe = base;
    probe["questions"] = json::Value::array();
    auto shape = json::read<authoring::GeneratedExamDraftShape>(probe);
    if (!shape) return std::unexpected(Error(ErrorCode::invalid_request, "invalid skeleton: " + shape.error()));
    // A count of 200 passes and 201 is refused. Zero or less is let through and skipped in the
    // loop below.
    for (const auto& section : shape->sections)
      if (section.itemCount > kMaxSectionQuestions)
        return std::unexpected(Error(ErrorCode::invalid_request, "invalid skeleton: section \"" + section.title +
                                                                     "\" asks for " + std::to_string(section.itemCount) +
                                                                     " questions"));
  }
  // Opened after the skeleton has passed, so a bad one is refused without the model. The callback
  // holds ctx by reference, so ctx must outlive the client.
  auto client = ModelClient::open(payload.provider.baseUrl, &ctx.cancellation(),
                                  [&ctx](const CallStatus& s) { ctx.keep_alive(s); });
  if (!client) return std::unexpected(std::move(client.error()));

  Job job{ctx, *client, payload, std::move(base), skeleton.at("sections")};
  // From here on the sections live in job.sections alone, where write_section updates them;
  // draft_of puts them back.
  job.base.erase("sections");
  const std::size_t count = job.sections.size();
  for (std::size_t i = 0; i < count; ++i) {
    // at and get throw on a missing or wrongly typed value, so this line leans on the shape read
    // above.
    const std::int64_t items = job.sections[i].at("itemCount").get<std::int64_t>();
    // The section stays in the draft and keeps its place: with counts 5, 0 and 3, the last three
    // questions carry sectionIndex 2.
    if (items <= 0) continue;
    // One failed section ends the job, and the sections written before it are dropped with it.
    if (auto written = write_section(job, i, count, items); !written) return std::unexpected(std::move(written.error()));
  }

  // Moves both lists out of job, which must not be used after this.
  json::Value draft = draft_of(job.base, std::move(job.sections), std::move(job.questions));
  // Each section passed alone; what is left to fail belongs to the skeleton (its sections, its total).
  if (auto ok = authoring::validate_generated_exam_draft(draft); !ok)
    return std::unexpected(Error(ErrorCode::draft_rejected, std::move(ok.error().text)));
  return draft;
}

JobKind generate_exam_kind() { return job_kind<GenerateExamPayload>("generate_exam", &generate_exam); }

}  // namespace nolvex::worker_program
