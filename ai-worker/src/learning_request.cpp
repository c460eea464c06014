/*
 * Answers one learner request by asking a model for JSON and reshaping what comes back. The
 * request is first reduced to a single ask, and that ask then selects the prompt, the JSON schema,
 * the content check and the shape of the result, so a change to one kind of answer usually touches
 * all four. The model's JSON passes through one record of optional fields, and the check decides
 * which of them the ask needs. The result builders dereference those fields without testing them,
 * so they must run after the check has passed.
 */
#include "worker_program/learning_request.hpp"

#include "text/text.hpp"
#include "worker_program/learner_data.hpp"
#include "worker_program/text_direction.hpp"

#include <cmath>
#include <functional>

namespace nolvex::worker_program {

// The quoted strings are the keys of the incoming payload and stand apart from the member names: a
// member can be renamed freely, a key only together with whoever sends it.
NOLVEX_JSON_RECORD(LearningMaterialInput,
      json::required("text", &LearningMaterialInput::text),
      json::required("groundingMode", &LearningMaterialInput::groundingMode))

NOLVEX_JSON_RECORD(LearningFollowUpInput,
      json::required("instruction", &LearningFollowUpInput::instruction),
      json::required("continuedAnswer", &LearningFollowUpInput::continuedAnswer))

NOLVEX_JSON_RECORD(LearningTransformInput,
      json::required("sourceType", &LearningTransformInput::sourceType),
      json::required("sourceText", &LearningTransformInput::sourceText),
      json::required("targetType", &LearningTransformInput::targetType),
      json::optional("slideCount", &LearningTransformInput::slideCount))

NOLVEX_JSON_RECORD(LearningInput,
      json::required("question", &LearningInput::question),
      json::required("answerLanguage", &LearningInput::answerLanguage),
      json::optional("material", &LearningInput::material),
      json::optional("previousAnswer", &LearningInput::previousAnswer),
      json::optional("followUp", &LearningInput::followUp),
      json::optional("outputType", &LearningInput::outputType),
      json::optional("transform", &LearningInput::transform))

NOLVEX_JSON_RECORD(LearningPayload,
      json::required("input", &LearningPayload::input),
      json::required("provider", &LearningPayload::provider))

namespace {

// ---- What the model writes ----

struct Concept {
  std::string term, explanation;
  static const json::Record<Concept>& json_record();
};
NOLVEX_JSON_RECORD(Concept, json::required("term", &Concept::term), json::required("explanation", &Concept::explanation))

struct PathStep {
  std::string step, detail;
  static const json::Record<PathStep>& json_record();
};
NOLVEX_JSON_RECORD(PathStep, json::required("step", &PathStep::step), json::required("detail", &PathStep::detail))

struct Card {
  std::string front, back;
  static const json::Record<Card>& json_record();
};
NOLVEX_JSON_RECORD(Card, json::required("front", &Card::front), json::required("back", &Card::back))

struct ChartPoint {
  std::string label;
  // A bar chart fills `value`, a comparison fills `left` and `right`. The record cannot know which
  // chart a point belongs to, so all three are optional here and check_chart demands the right
  // ones.
  std::optional<double> value, left, right;
  static const json::Record<ChartPoint>& json_record();
};
NOLVEX_JSON_RECORD(ChartPoint,
      json::required("label", &ChartPoint::label),
      json::optional("value", &ChartPoint::value),
      json::optional("left", &ChartPoint::left),
      json::optional("right", &ChartPoint::right))

struct SlideChart {
  std::string type, title;
  // Used by "flow" charts; the labels and points below serve the other two types, with the labels
  // for "compare" alone.
  std::optional<std::vector<std::string>> steps;
  std::optional<std::string> leftLabel, rightLabel;
  std::optional<std::vector<ChartPoint>> points;
  static const json::Record<SlideChart>& json_record();
};
NOLVEX_JSON_RECORD(SlideChart,
      json::required("type", &SlideChart::type),
      json::required("title", &SlideChart::title),
      json::optional("steps", &SlideChart::steps),
      json::optional("leftLabel", &SlideChart::leftLabel),
      json::optional("rightLabel", &SlideChart::rightLabel),
      json::optional("points", &SlideChart::points))

struct Slide {
  std::string slideTitle;
  std::vector<std::string> bullets;
  std::optional<SlideChart> chart;
  static const json::Record<Slide>& json_record();
};
NOLVEX_JSON_RECORD(Slide,
      json::required("slideTitle", &Slide::slideTitle),
      json::required("bullets", &Slide::bullets),
      json::optional("chart", &Slide::chart))

// One answer of any single kind; which fields it must have depends on the ask.
struct Answer {
  // Optional although nearly every ask needs it: a follow-up answer has no title, and requiring it
  // here would make that answer unreadable.
  std::optional<std::string> title;
  std::optional<std::string> answer;
  std::optional<std::string> summary;  // the bundle's
  std::optional<std::vector<Concept>> concepts;
  std::optional<std::vector<PathStep>> steps;
  std::optional<std::vector<Card>> cards;
  std::optional<std::vector<Slide>> slides;
  // Requested when an earlier answer is being rewritten. check_answer does not look at it, so its
  // absence does not fail an answer.
  std::optional<std::vector<std::string>> additions;
  static const json::Record<Answer>& json_record();
};
NOLVEX_JSON_RECORD(Answer,
      json::optional("title", &Answer::title),
      json::optional("answer", &Answer::answer),
      json::optional("summary", &Answer::summary),
      json::optional("concepts", &Answer::concepts),
      json::optional("steps", &Answer::steps),
      json::optional("cards", &Answer::cards),
      json::optional("slides", &Answer::slides),
      json::optional("additions", &Answer::additions))

// ---- The content rules ----

using Reason = std::optional<std::string>;

// Returns the reason the text is unacceptable, or nothing when it is fine. The missing case is
// tested first because the blank test dereferences the optional.
Reason need_text(const std::optional<std::string>& s, const std::string& what) {
  if (!s) return "`" + what + "` is missing";
  if (text::is_blank(*s)) return "`" + what + "` is empty";
  return std::nullopt;
}

// For fields their record already requires: a missing one fails while the JSON is read, so
// blankness is all that is left to test.
Reason need_text(const std::string& s, const std::string& what) {
  if (text::is_blank(s)) return "`" + what + "` is empty";
  return std::nullopt;
}

// Both bounds are inclusive. With 2 and 20, a list of 1 is refused, 2 and 20 pass, and 21 is
// refused. It counts entries without looking into them; their texts are checked elsewhere.
template <class T>
Reason need_list(const std::optional<std::vector<T>>& list, const std::string& what, std::size_t min, std::size_t max) {
  if (!list) return "`" + what + "` is missing";
  if (list->size() < min) return "`" + what + "` needs at least " + std::to_string(min) + " entries";
  if (list->size() > max) return "`" + what + "` has more than " + std::to_string(max) + " entries";
  return std::nullopt;
}

// `where` is the path of the chart and prefixes each message, so a blank title in the third slide
// reads "`slides[2].chart.title` is empty". A passing chart has all the fields chart_value
// dereferences for its type.
Reason check_chart(const SlideChart& c, const std::string& where) {
  if (auto r = need_text(c.title, where + ".title")) return r;
  if (c.type == "flow") {
    if (!c.steps || c.steps->size() < 2) return "`" + where + ".steps` needs at least 2 steps for a flow chart";
    for (const auto& s : *c.steps)
      if (text::is_blank(s)) return "`" + where + ".steps` holds an empty step";
    // A flow chart is complete with its steps; returning here keeps it from being asked for
    // points.
    return std::nullopt;
  }
  // Past the flow case this flag decides both whether side labels are needed and which numbers
  // each point must carry. Any type other than the three known ones is refused before the points
  // are looked at.
  const bool compare = c.type == "compare";
  if (compare) {
    if (auto r = need_text(c.leftLabel, where + ".leftLabel")) return r;
    if (auto r = need_text(c.rightLabel, where + ".rightLabel")) return r;
  } else if (c.type != "bar") {
    return "`" + where + ".type` must be \"flow\", \"compare\" or \"bar\"";
  }
  if (!c.points || c.points->empty()) return "`" + where + ".points` needs at least one point";
  for (const auto& p : *c.points) {
    if (text::is_blank(p.label)) return "`" + where + ".points` holds a point without a label";
    // Presence is tested before the value is dereferenced. Infinity and NaN are refused because
    // JSON has no way to write them, and these numbers go back out as JSON in chart_value.
    const bool numbers = compare ? (p.left && p.right && std::isfinite(*p.left) && std::isfinite(*p.right))
                                 : (p.value && std::isfinite(*p.value));
    if (!numbers)
      return "every point of `" + where + "` needs " + (compare ? "numbers `left` and `right`" : "a number `value`");
  }
  return std::nullopt;
}

// The learner reads the answer in the language they chose: it must at least be written in its script.
Reason check_language(const std::string& language, const std::string& all_text) {
  // Only "he" and "en" have a script test; an answer in any other language code passes here
  // unexamined.
  if (language == "he" && !has_hebrew_letter(all_text)) return "the texts must be written in Hebrew";
  if (language == "en" && !has_latin_letter(all_text)) return "the texts must be written in English";
  return std::nullopt;
}

// Returns the first problem found, or nothing when the answer satisfies the ask. On the way it
// gathers texts into `all`, so the language is judged once, at the end, over the title and the
// main texts together.
Reason check_answer(LearningAsk ask, const std::string& language, const Answer& a) {
  std::string all;
  auto add = [&](const std::string& s) {
    all += s;
    all += '\n';
  };
  // Must come before the title check, since a follow-up is asked for `answer` alone and its schema
  // has no title.
  if (ask == LearningAsk::follow_up) {
    if (auto r = need_text(a.answer, "answer")) return r;
    return check_language(language, *a.answer);
  }
  if (auto r = need_text(a.title, "title")) return r;
  add(*a.title);
  switch (ask) {
    case LearningAsk::bundle:
      if (auto r = need_text(a.summary, "summary")) return r;
      add(*a.summary);
      // This counts the entries; the texts inside concepts and steps are checked by the shared
      // loops after the switch, which also serve the single-kind asks.
      if (auto r = need_list(a.concepts, "concepts", 2, 20)) return r;
      if (auto r = need_list(a.steps, "steps", 2, 15)) return r;
      break;
    case LearningAsk::free_answer:
    case LearningAsk::summary:
      if (auto r = need_text(a.answer, "answer")) return r;
      add(*a.answer);
      break;
    case LearningAsk::key_concepts:
      if (auto r = need_list(a.concepts, "concepts", 2, 20)) return r;
      break;
    case LearningAsk::learning_path:
      if (auto r = need_list(a.steps, "steps", 2, 15)) return r;
      break;
    case LearningAsk::flashcards:
      if (auto r = need_list(a.cards, "cards", 2, 60)) return r;
      for (const auto& c : *a.cards) {
        if (auto r = need_text(c.front, "cards[].front")) return r;
        if (auto r = need_text(c.back, "cards[].back")) return r;
        add(c.front + " " + c.back);
      }
      break;
    case LearningAsk::presentation_outline:
      if (auto r = need_list(a.slides, "slides", 1, 20)) return r;
      // Indexed so that messages can name the slide at fault, as in "slides[3].slideTitle".
      for (std::size_t i = 0; i < a.slides->size(); ++i) {
        const Slide& s = (*a.slides)[i];
        const std::string where = "slides[" + std::to_string(i) + "]";
        if (auto r = need_text(s.slideTitle, where + ".slideTitle")) return r;
        // There is an upper limit but no lower one: a slide with an empty bullet list passes, for
        // instance one that is carried by its chart.
        if (s.bullets.size() > 10) return "`" + where + ".bullets` has more than 10 entries";
        for (const auto& b : s.bullets)
          if (auto r = need_text(b, where + ".bullets[]")) return r;
        if (s.chart)
          if (auto r = check_chart(*s.chart, where + ".chart")) return r;
        add(s.slideTitle);
      }
      break;
    // Already answered by the early return above; listed so the switch names this ask too.
    case LearningAsk::follow_up:
      break;
  }
  // Runs for whichever ask supplied the list, not just those that require it. A flashcards answer
  // that also carries concepts with a blank term is therefore refused, even though result_of would
  // have dropped them.
  if (a.concepts)
    for (const auto& c : *a.concepts) {
      if (auto r = need_text(c.term, "concepts[].term")) return r;
      if (auto r = need_text(c.explanation, "concepts[].explanation")) return r;
      // The term is left out of the language test because technical terms keep their usual form.
      // With "en" asked for, Hebrew explanations of English terms would otherwise pass on the
      // strength of the terms alone.
      add(c.explanation);
    }
  if (a.steps)
    for (const auto& s : *a.steps) {
      if (auto r = need_text(s.step, "steps[].step")) return r;
      if (auto r = need_text(s.detail, "steps[].detail")) return r;
      // As with concepts, the longer text is what counts towards the language.
      add(s.detail);
    }
  return check_language(language, all);
}

// ---- The result the page reads ----

std::string trimmed(const std::string& s) { return std::string(text::trim(s)); }

// Expects a chart that passed check_chart and dereferences its optionals on that ground. Only keys
// belonging to the type are copied, so points written into a flow chart do not reach the page.
json::Value chart_value(const SlideChart& c) {
  json::Value v{{"type", c.type}, {"title", trimmed(c.title)}};
  if (c.type == "flow") {
    json::Value steps = json::Value::array();
    for (const auto& s : *c.steps) steps.push_back(trimmed(s));
    v["steps"] = std::move(steps);
    return v;
  }
  const bool compare = c.type == "compare";
  if (compare) {
    v["leftLabel"] = trimmed(*c.leftLabel);
    v["rightLabel"] = trimmed(*c.rightLabel);
  }
  json::Value points = json::Value::array();
  for (const auto& p : *c.points) {
    if (compare)
      points.push_back({{"label", trimmed(p.label)}, {"left", *p.left}, {"right", *p.right}});
    else
      points.push_back({{"label", trimmed(p.label)}, {"value", *p.value}});
  }
  v["points"] = std::move(points);
  return v;
}

// A result of one output type, with only its own keys (whatever else the model wrote is dropped).
json::Value result_of(LearningAsk ask, const Answer& a, bool with_additions) {
  // Safe to dereference only after check_answer has accepted the same ask; the same holds for the
  // fields each case below reads.
  json::Value r{{"title", trimmed(*a.title)}};
  switch (ask) {
    case LearningAsk::free_answer:
      // A free answer carries no `outputType`, unlike the other kinds built here, because the
      // request named none.
      r["answer"] = trimmed(*a.answer);
      break;
    case LearningAsk::summary:
      r["outputType"] = "summary";
      // A single summary holds its text in `answer`, a bundle in `summary`. When both are present
      // `answer` wins, which is why the bundle path in learning_request overwrites it first.
      r["answer"] = trimmed(a.answer ? *a.answer : *a.summary);
      break;
    case LearningAsk::key_concepts: {
      r["outputType"] = "key_concepts";
      json::Value list = json::Value::array();
      for (const auto& c : *a.concepts) list.push_back({{"term", trimmed(c.term)}, {"explanation", trimmed(c.explanation)}});
      r["concepts"] = std::move(list);
      break;
    }
    case LearningAsk::learning_path: {
      r["outputType"] = "learning_path";
      json::Value list = json::Value::array();
      for (const auto& s : *a.steps) list.push_back({{"step", trimmed(s.step)}, {"detail", trimmed(s.detail)}});
      r["steps"] = std::move(list);
      break;
    }
    case LearningAsk::flashcards: {
      r["outputType"] = "flashcards";
      json::Value list = json::Value::array();
      for (const auto& c : *a.cards) list.push_back({{"front", trimmed(c.front)}, {"back", trimmed(c.back)}});
      r["cards"] = std::move(list);
      break;
    }
    case LearningAsk::presentation_outline: {
      r["outputType"] = "presentation_outline";
      json::Value list = json::Value::array();
      for (const auto& s : *a.slides) {
        json::Value bullets = json::Value::array();
        for (const auto& b : s.bullets) bullets.push_back(trimmed(b));
        json::Value slide{{"slideTitle", trimmed(s.slideTitle)}, {"bullets", std::move(bullets)}};
        if (s.chart) slide["chart"] = chart_value(*s.chart);
        list.push_back(std::move(slide));
      }
      r["slides"] = std::move(list);
      break;
    }
    // Neither is built here: learning_request splits a bundle into three results and returns a
    // follow-up answer directly. Passing one in would yield just the title.
    case LearningAsk::bundle:
    case LearningAsk::follow_up:
      break;
  }
  // The flag guards against additions nobody asked for, the second test against a model that left
  // them out.
  if (with_additions && a.additions) {
    json::Value list = json::Value::array();
    for (const auto& s : *a.additions)
      if (!text::is_blank(s)) list.push_back(trimmed(s));
    // Blank notes were skipped above, so a list of nothing but blanks leaves the key out instead
    // of giving the page an empty list.
    if (!list.empty()) r["additions"] = std::move(list);
  }
  return r;
}

// ---- Schemas and prompts ----

json::Value string_schema() { return json::Value{{"type", "string"}}; }
json::Value number_schema() { return json::Value{{"type", "number"}}; }
// Sets no limits on the number of items; the minimum and maximum counts are enforced by need_list
// after the answer arrives.
json::Value array_of(json::Value items) { return json::Value{{"type", "array"}, {"items", std::move(items)}}; }

// Builds a closed object schema: keys outside `properties` are not allowed. `required` is separate
// from the properties so that chart fields can be offered without being demanded.
json::Value object_of(std::vector<std::pair<std::string, json::Value>> properties, std::vector<std::string> required) {
  json::Value props = json::Value::object();
  for (auto& [name, schema] : properties) props[name] = std::move(schema);
  return json::Value{{"type", "object"}, {"properties", std::move(props)}, {"required", required},
                     {"additionalProperties", false}};
}

// The schema of a list whose objects have exactly two text fields, both required: concepts, steps
// and cards all have this shape.
json::Value pair_schema(const char* a, const char* b) {
  return array_of(object_of({{a, string_schema()}, {b, string_schema()}}, {a, b}));
}

// One point schema and one chart schema serve all three chart types, so just the fields common to
// them are required. What a given type needs beyond that, such as `left` and `right` for
// "compare", is left to check_chart.
json::Value slides_schema() {
  json::Value point = object_of({{"label", string_schema()}, {"value", number_schema()}, {"left", number_schema()},
                                 {"right", number_schema()}},
                                {"label"});
  json::Value chart = object_of({{"type", json::Value{{"type", "string"}, {"enum", {"flow", "compare", "bar"}}}},
                                 {"title", string_schema()},
                                 {"steps", array_of(string_schema())},
                                 {"leftLabel", string_schema()},
                                 {"rightLabel", string_schema()},
                                 {"points", array_of(point)}},
                                {"type", "title"});
  return array_of(object_of({{"slideTitle", string_schema()}, {"bullets", array_of(string_schema())}, {"chart", chart}},
                            {"slideTitle", "bullets"}));
}

// The property names must match the keys of the Answer record and the names used in what_to_write;
// a name changed in one place would make the model write a field that is not read.
JsonSchema schema_for(LearningAsk ask, bool with_additions) {
  std::vector<std::pair<std::string, json::Value>> props{{"title", string_schema()}};
  std::vector<std::string> required{"title"};
  // Lists the field as both known and required, so whatever is added here is mandatory in the
  // schema.
  auto add = [&](const char* name, json::Value schema) {
    props.emplace_back(name, std::move(schema));
    required.emplace_back(name);
  };
  std::string name;
  switch (ask) {
    // Returns without the title that the other asks start from, matching the early return in
    // check_answer.
    case LearningAsk::follow_up:
      return JsonSchema{"follow_up_answer", object_of({{"answer", string_schema()}}, {"answer"})};
    case LearningAsk::bundle:
      name = "study_bundle";
      add("summary", string_schema());
      add("concepts", pair_schema("term", "explanation"));
      add("steps", pair_schema("step", "detail"));
      break;
    case LearningAsk::free_answer:
    case LearningAsk::summary:
      name = "summary";
      add("answer", string_schema());
      break;
    case LearningAsk::key_concepts:
      name = "key_concepts";
      add("concepts", pair_schema("term", "explanation"));
      break;
    case LearningAsk::learning_path:
      name = "learning_path";
      add("steps", pair_schema("step", "detail"));
      break;
    case LearningAsk::flashcards:
      name = "flashcards";
      add("cards", pair_schema("front", "back"));
      break;
    case LearningAsk::presentation_outline:
      name = "presentation_outline";
      add("slides", slides_schema());
      break;
  }
  // The schema requires the notes, while the check tolerates their absence: an otherwise good
  // answer is not refused for lacking them.
  if (with_additions) add("additions", array_of(string_schema()));
  return JsonSchema{name, object_of(std::move(props), std::move(required))};
}

// An unlisted code is passed on inside a phrase: "fr" becomes `the language with the code "fr"`,
// leaving the model to recognise it.
std::string answer_language_name(const std::string& code) {
  if (code == "he") return "Hebrew";
  if (code == "en") return "English";
  return "the language with the code \"" + code + "\"";
}

// The grounding sentences appear only when there is material, as they refer to the STUDY MATERIAL
// message that conversation adds under the same condition and label.
std::string system_prompt(const LearningInput& in) {
  std::string s =
      "You are the study assistant of a learning app. You answer a learner's study questions accurately and "
      "clearly, at the level of a motivated high-school or university student.\n"
      "Write every text in " + answer_language_name(in.answerLanguage) + "; keep technical terms in their usual form.\n"
      "Texts are plain text: no Markdown (no #, no **, no tables) and no HTML. Separate paragraphs with a blank "
      "line and put each list item on its own line starting with \"- \".";
  if (in.material) {
    // Any mode other than this exact string, including an unknown one, allows general knowledge
    // besides the material.
    if (in.material->groundingMode == "material_only")
      s += "\nBase the answer only on the STUDY MATERIAL; where it does not cover something, say so instead of "
           "adding outside knowledge.";
    else
      s += "\nBase the answer on the STUDY MATERIAL first and add general knowledge where it helps.";
  }
  // Added even without material, because follow-ups, transforms and rewrites also send fenced
  // learner messages.
  return s + "\n\n" + std::string(kLearnerDataRule);
}

// The amounts asked for lie well inside those check_answer accepts: 4 to 8 concepts are requested
// and 2 to 20 pass, 8 to 15 cards are requested and 2 to 60 pass. A model that strays a little
// from the request still gives a usable answer.
std::string what_to_write(LearningAsk ask, const LearningInput& in) {
  switch (ask) {
    case LearningAsk::bundle:
      return "Write a study bundle: `title` (a short heading), `summary` (a clear explanation in 2 to 4 "
             "paragraphs), `concepts` (4 to 8 key concepts, each a `term` and an `explanation` of one or two "
             "sentences) and `steps` (a learning path of 4 to 7 steps, each a short `step` and a `detail` saying "
             "what to learn or do).";
    case LearningAsk::free_answer:
    case LearningAsk::summary:
      return "Write `title` (a short heading) and `answer` (a clear explanation in 2 to 5 paragraphs; lists are "
             "welcome).";
    case LearningAsk::key_concepts:
      return "Write `title` (a short heading) and `concepts`: 4 to 8 key concepts, each a `term` and an "
             "`explanation` of one or two sentences.";
    case LearningAsk::learning_path:
      return "Write `title` (a short heading) and `steps`: a learning path of 4 to 7 steps in order, each a short "
             "`step` and a `detail` saying what to learn or do.";
    case LearningAsk::flashcards:
      return "Write `title` (a short heading) and `cards`: 8 to 15 flashcards, each a `front` (a term or a short "
             "question) and a `back` (its meaning or answer, short).";
    case LearningAsk::presentation_outline: {
      // Uses the requested number when it is from 1 to 20, otherwise 5: 12 stays 12, while 0, 25
      // or no number gives 5. The ceiling equals the slide limit in check_answer, so the prompt
      // cannot ask for a deck that would then be refused.
      const auto count = in.transform && in.transform->slideCount && *in.transform->slideCount > 0 &&
                                 *in.transform->slideCount <= 20
                             ? *in.transform->slideCount
                             : 5;
      return "Write `title` (the presentation's title) and `slides`: " + std::to_string(count) +
             " slides, each a `slideTitle` and `bullets` (3 to 5 short bullets). Where a simple chart makes a slide "
             "clearer, add `chart` with `type` and `title`: \"flow\" with `steps` (a process in order), "
             "\"compare\" with `leftLabel`, `rightLabel` and `points` [{`label`, `left`, `right`}] (two things "
             "compared in numbers), or \"bar\" with `points` [{`label`, `value`}]. Use only numbers that are true.";
    }
    case LearningAsk::follow_up:
      return "Answer the follow-up in `answer`: plain text, 1 to 3 paragraphs, consistent with the answer so far.";
  }
  return {};
}

// The conversation: the rules, the learner's texts each fenced in a message of its own (material, the
// answer being continued or reworked), then what to do.
std::vector<ChatMessage> conversation(LearningAsk ask, const LearningInput& in) {
  // The branches below follow the precedence of learning_ask: follow-up, then transform, then the
  // rest. The labels given to learner_data_message are repeated in the closing instruction, which
  // is how the model knows which message is meant, so both must change together.
  std::vector<ChatMessage> messages{ChatMessage{"system", system_prompt(in)}};
  if (in.material) messages.push_back(learner_data_message("STUDY MATERIAL", in.material->text));
  std::string s;
  if (ask == LearningAsk::follow_up) {
    // `followUp` is dereferenced on the strength of the ask: learning_ask returns follow_up only
    // when it is present.
    messages.push_back(learner_data_message("ANSWER SO FAR", in.followUp->continuedAnswer));
    messages.push_back(learner_data_message("FOLLOW-UP REQUEST", in.followUp->instruction));
    s = "The learner studies this question: " + in.question +
        "\n\nThey read the ANSWER SO FAR and now ask for the FOLLOW-UP REQUEST.";
  } else if (in.transform) {
    messages.push_back(learner_data_message("STUDY ANSWER", in.transform->sourceText));
    // A transform may come without a question, since its source text is enough to work on; the
    // clause about the question is then left out.
    s = "The STUDY ANSWER (" + in.transform->sourceType + ")" +
        (text::is_blank(in.question) ? std::string() : " answers the question: " + in.question) +
        "\n\nTurn it into another form.";
  } else if (in.previousAnswer) {
    messages.push_back(learner_data_message("EARLIER ANSWER", *in.previousAnswer));
    // The only branch that asks for `additions`. The `with_additions` condition in
    // learning_request must select the same requests, or the schema and the prompt would disagree.
    s = "Question: " + in.question +
        "\n\nWrite the EARLIER ANSWER again so that it draws on the STUDY MATERIAL. Also write `additions`: short "
        "notes of what changed compared with the earlier answer (new facts, corrections).";
  } else {
    s = "Question: " + in.question;
  }
  // The instruction goes last, after the texts it refers to.
  messages.push_back(ChatMessage{"user", s + "\n\n" + what_to_write(ask, in)});
  return messages;
}

// Maps the request's type names to asks. Free answers and follow-ups have no name here: they come
// from a missing output type and from the presence of a follow-up.
std::expected<LearningAsk, Error> ask_of_type(const std::string& type) {
  if (type == "study_bundle") return LearningAsk::bundle;
  if (type == "summary") return LearningAsk::summary;
  if (type == "key_concepts") return LearningAsk::key_concepts;
  if (type == "learning_path") return LearningAsk::learning_path;
  if (type == "flashcards") return LearningAsk::flashcards;
  if (type == "presentation_outline") return LearningAsk::presentation_outline;
  return std::unexpected(Error(ErrorCode::invalid_request, "unknown output type `" + type + "`"));
}

}  // namespace

JsonSchema learning_answer_schema(LearningAsk ask, bool with_additions) { return schema_for(ask, with_additions); }

// The order is the precedence: a follow-up wins over a transform, and a transform's target type
// over `outputType`, which is then ignored.
std::expected<LearningAsk, Error> learning_ask(const LearningInput& input) {
  if (input.followUp) return LearningAsk::follow_up;
  if (input.transform) {
    auto ask = ask_of_type(input.transform->targetType);
    // The error case is tested before the dereference; an unknown target type falls through and is
    // returned as its own error.
    if (ask && *ask == LearningAsk::bundle)
      return std::unexpected(Error(ErrorCode::invalid_request, "a transform cannot make a study bundle"));
    return ask;
  }
  if (!input.outputType) return LearningAsk::free_answer;
  return ask_of_type(*input.outputType);
}

// An empty return means the answer is acceptable; a string says why it is not. Shape comes first,
// through the record, then the content rules, which need the parsed fields.
std::optional<std::string> check_learning_answer(LearningAsk ask, const std::string& answer_language,
                                                 const json::Value& value) {
  auto read = json::read<Answer>(value);
  if (!read) return read.error();
  return check_answer(ask, answer_language, *read);
}

JobOutcome learning_request(JobContext& ctx, const LearningPayload& payload) {
  const LearningInput& in = payload.input;
  auto ask = learning_ask(in);
  if (!ask) return std::unexpected(std::move(ask.error()));
  // A blank question is tolerated when a transform or a follow-up brings a text of its own to work
  // from.
  const bool has_source = (in.transform && !text::is_blank(in.transform->sourceText)) ||
                          (in.followUp && !text::is_blank(in.followUp->instruction));
  if (text::is_blank(in.question) && !has_source)
    return std::unexpected(Error(ErrorCode::invalid_request, "there is no question to answer"));

  // Opened after the request has been validated, so a bad request ends without a client. The
  // callback holds `ctx` by reference, which is sound because the client is local to this call.
  auto client = ModelClient::open(payload.provider.baseUrl, &ctx.cancellation(),
                                  [&ctx](const CallStatus& s) { ctx.keep_alive(s); });
  if (!client) return std::unexpected(std::move(client.error()));
  ctx.progress("writing_answer");

  // True for a rewrite of an earlier answer, for example `previousAnswer` with output type
  // "summary". The same request with a transform gives false, as conversation then takes the
  // transform branch and never mentions the earlier answer.
  const bool with_additions = in.previousAnswer.has_value() && *ask != LearningAsk::follow_up && !in.transform;
  const std::string language = in.answerLanguage;
  const LearningAsk what = *ask;
  // Captures copies, so the check does not depend on the lifetime of the locals here.
  const JsonCheck check = [what, language](const json::Value& v) { return check_learning_answer(what, language, v); };
  ChatRequest request{payload.provider.model, conversation(what, in), 0.4, std::nullopt, true};
  auto value = client->chat_json(std::move(request), schema_for(what, with_additions), check);
  if (!value) return std::unexpected(std::move(value.error()));
  // Reads the value a second time without testing for failure. This relies on chat_json returning
  // only values that passed `check`, which starts with the same read.
  const Answer answer = *json::read<Answer>(*value);

  if (what == LearningAsk::follow_up) return json::Value{{"answer", trimmed(*answer.answer)}};
  if (what == LearningAsk::bundle) {
    // The copy moves the bundle's `summary` into `answer`, where a single summary is expected.
    // Without it, a stray `answer` written by the model would take precedence in result_of.
    Answer summary = answer;
    summary.answer = answer.summary;
    // One model call yields three results, all sharing the bundle's title, each shaped as if it
    // had been requested alone.
    return json::Value{{"results",
                        {result_of(LearningAsk::summary, summary, false), result_of(LearningAsk::key_concepts, answer, false),
                         result_of(LearningAsk::learning_path, answer, false)}}};
  }
  // Single kinds end here, the one path on which additions can reach the page.
  return result_of(what, answer, with_additions);
}

// Ties the job name to its payload type and handler; the name is what requests for this job must
// carry.
JobKind learning_request_kind() { return job_kind<LearningPayload>("learning_request", &learning_request); }

}  // namespace nolvex::worker_program
