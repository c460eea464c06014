/*
 * Turns a sample exam, pasted or read from a file, into a JSON description of its structure by
 * asking the model. `infer_structure` opens the client, gets the capped text from `sample_text`,
 * and sends it as learner data between the instructions and the request. Each answer goes through
 * `shaped_structure` before the core's check, and the accepted one is shaped again for the result,
 * so what is returned is what was checked.
 */
#include "worker_program/infer_structure.hpp"

#include "authoring/structure_check.hpp"
#include "text/text.hpp"
#include "worker_program/document_text.hpp"
#include "worker_program/learner_data.hpp"

namespace nolvex::worker_program {

// The record can't say "one of sampleText or samplePath", so both read as optional and
// `sample_text` refuses a payload with neither.
NOLVEX_JSON_RECORD(InferStructurePayload,
      json::optional("sampleText", &InferStructurePayload::sampleText),
      json::optional("truncated", &InferStructurePayload::truncated),
      json::optional("samplePath", &InferStructurePayload::samplePath),
      json::optional("fileType", &InferStructurePayload::fileType),
      json::required("provider", &InferStructurePayload::provider))

namespace {

// The limits of 120 and 1,000 characters reach the model only through this text, as the schema
// sets no lengths. The kinds, the 1 to 30 range and the languages stand in both places and must
// change together.
constexpr std::string_view kInstructions =
    "You read a sample exam and describe its structure as JSON: the sections in the order they appear, each "
    "with a short title (at most 120 characters), its kind and its number of questions (1 to 30); a short "
    "note on how the sample expects answers to be written (at most 1,000 characters), or null when it says "
    "nothing about that; and the language of the exam's content, \"en\" for English or \"he\" for Hebrew. "
    "Kinds: multiple_choice (pick one of several given options), true_false (judge a statement), short_answer "
    "(a word or a short phrase), open_response (one or more written sentences), reading_comprehension "
    "(questions about a passage given in the exam).";

// The sample's text: the pasted text as it came, or the file's; cut to the limit either way.
std::expected<CappedText, Error> sample_text(const InferStructurePayload& payload) {
  CappedText sample;
  // A path wins when both sources are given; the pasted text is then ignored.
  if (payload.samplePath) {
    auto type = document_type(payload.fileType.value_or(""));
    if (!type) return std::unexpected(std::move(type.error()));
    auto text = sample_file_text(*payload.samplePath, *type);
    if (!text) return std::unexpected(std::move(text.error()));
    sample = std::move(*text);
  } else if (payload.sampleText) {
    // Pasted text keeps its own layout; only its length is limited.
    sample = cap_text(*payload.sampleText);
    // Judged after the cut, so what counts is the part the model would be shown.
    if (text::is_blank(sample.text)) return std::unexpected(Error(ErrorCode::no_extractable_text));
  } else {
    return std::unexpected(
        Error(ErrorCode::invalid_request, "invalid payload for job kind `infer_structure`: no sampleText or samplePath"));
  }
  // A cut made before the job still counts: a short text sent with `truncated` true stays marked,
  // though nothing was cut here. A missing flag counts as false.
  sample.truncated = sample.truncated || payload.truncated.value_or(false);
  return sample;
}

// The model's answer with only the keys of the structure, blank notes read as none, and this program's
// `truncated` flag; anything else is left for the check to judge.
json::Value shaped_structure(const json::Value& answer, bool truncated) {
  if (!answer.is_object()) return answer;
  // Copying known keys into a new object drops the rest, while a missing key stays missing for the
  // check to see. With `truncated` false, {"sections": [], "extra": 1} becomes {"sections": [],
  // "truncated": false}.
  json::Value out = json::Value::object();
  if (auto s = answer.find("sections"); s != answer.end()) {
    if (s->is_array()) {
      json::Value sections = json::Value::array();
      for (const auto& section : *s) {
        if (!section.is_object()) {
          // Kept in its place rather than dropped, so a malformed entry can't vanish and leave a
          // shorter list that passes.
          sections.push_back(section);
          continue;
        }
        json::Value kept = json::Value::object();
        for (const char* key : {"title", "type", "count"})
          if (auto v = section.find(key); v != section.end()) kept[key] = *v;
        sections.push_back(std::move(kept));
      }
      out["sections"] = std::move(sections);
    } else {
      out["sections"] = *s;
    }
  }
  if (auto notes = answer.find("answerStyleNotes"); notes != answer.end()) {
    // The type is tested first because `get_ref` needs a string; null or a value of another type
    // is copied as it is.
    const bool none = notes->is_string() && text::is_blank(notes->get_ref<const std::string&>());
    out["answerStyleNotes"] = none ? json::Value(nullptr) : *notes;
  }
  if (auto language = answer.find("detectedLanguage"); language != answer.end()) out["detectedLanguage"] = *language;
  out["truncated"] = truncated;
  return out;
}

}  // namespace

// Every property is required and no others are allowed, so "no notes" has to be an explicit null
// rather than a left-out key.
json::Value inferred_structure_schema() {
  const json::Value section{
      {"type", "object"},
      {"properties",
       {{"title", {{"type", "string"}}},
        {"type",
         {{"type", "string"},
          {"enum", {"multiple_choice", "true_false", "short_answer", "open_response", "reading_comprehension"}}}},
        {"count", {{"type", "integer"}, {"minimum", 1}, {"maximum", 30}}}}},
      {"required", {"title", "type", "count"}},
      {"additionalProperties", false}};
  return json::Value{
      {"type", "object"},
      {"properties",
       {{"sections", {{"type", "array"}, {"minItems", 1}, {"items", section}}},
        {"answerStyleNotes", {{"type", {"string", "null"}}}},
        {"detectedLanguage", {{"type", "string"}, {"enum", {"en", "he"}}}}}},
      {"required", {"sections", "answerStyleNotes", "detectedLanguage"}},
      {"additionalProperties", false}};
}

JobOutcome infer_structure(JobContext& ctx, const InferStructurePayload& payload) {
  // The client holds on to the job's stop signal and a callback into `ctx`; both outlive it, as it
  // is local to this call. The callback lets a long wait for the model still produce progress
  // lines.
  auto client = ModelClient::open(payload.provider.baseUrl, &ctx.cancellation(),
                                  [&ctx](const CallStatus& s) { ctx.keep_alive(s); });
  if (!client) return std::unexpected(std::move(client.error()));
  auto sample = sample_text(payload);
  if (!sample) return std::unexpected(std::move(sample.error()));
  // Read once, so that the prompt, the check and the result all carry the same flag.
  const bool truncated = sample->truncated;

  ChatRequest request;
  request.model = payload.provider.model;
  request.temperature = 0.2;
  request.messages = {
      ChatMessage{"system", std::string(kInstructions) + "\n\n" + std::string(kLearnerDataRule)},
      learner_data_message("SAMPLE EXAM", sample->text),
      ChatMessage{"user", std::string("Describe the structure of the sample exam above") +
                              (truncated ? " (only its beginning is given; the rest was cut off)." : ".")},
  };
  sample->text.clear();
  // Returns the core's message for a broken rule, or nothing when the answer is accepted. Shaping
  // first means stray keys or a blank note don't fail an otherwise good answer.
  const JsonCheck check = [truncated](const json::Value& answer) -> std::optional<std::string> {
    if (auto ok = authoring::validate_inferred_structure(shaped_structure(answer, truncated)); !ok)
      return ok.error().text;
    return std::nullopt;
  };
  auto answer = client->chat_json(std::move(request), JsonSchema{"exam_structure", inferred_structure_schema()}, check);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return shaped_structure(*answer, truncated);
}

JobKind infer_structure_kind() { return job_kind<InferStructurePayload>("infer_structure", &infer_structure); }

}  // namespace nolvex::worker_program
