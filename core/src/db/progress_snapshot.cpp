/*
 * Works out an account's progress snapshot from its graded attempts. Each attempt's small columns
 * are read on every call, while the facts from its two large documents are kept in the
 * connection's row memo and read again only after a change; the warm-up fills the same memo ahead
 * of time through the same document reader. The usable attempts are then sorted by submission
 * time: all of them feed the activity counts, and the newest one selects the comparable attempts
 * behind the cohort and question types and supplies the timing.
 */
#include "db/progress_snapshot.hpp"

#include "db/account_prefs.hpp"
#include "db/memo_warm_up.hpp"
#include "db/row_memo.hpp"
#include "db/row_reading.hpp"
#include "text/text.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace nolvex::db {
namespace {

// A count field: written as an unsigned JSON integer (the sum of item counts may pass the signed range).
template <class R>
json::Field<R> whole(std::string key, std::uint64_t R::*member) {
  // The lambdas capture what they need by value, so the field does not depend on this call's
  // arguments afterwards.
  return json::Field<R>{
      key, json::Presence::required, false,
      [member](const json::Value& v, R& r, const json::ReadContext& c) {
        return json::ValueReader<std::uint64_t>::read(v, r.*member, c);
      },
      [](R&) {}, [key, member](json::Writer& w, const R& r) { w.key(key).unsigned_integer(r.*member); }};
}

}  // namespace

// The quoted names are the keys of the JSON form, so changing one changes what is written and
// read. Members of type std::uint64_t go through whole().
NOLVEX_JSON_RECORD(LocalProgressLatest,
      json::required("score", &LocalProgressLatest::score),
      json::required("total_points", &LocalProgressLatest::total_points),
      json::required("submitted_at", &LocalProgressLatest::submitted_at),
      json::required("template_name", &LocalProgressLatest::template_name),
      whole("question_count", &LocalProgressLatest::question_count),
      json::optional("grade_scale", &LocalProgressLatest::grade_scale))

NOLVEX_JSON_RECORD(LocalProgressScorePoint,
      json::required("score", &LocalProgressScorePoint::score),
      json::required("total_points", &LocalProgressScorePoint::total_points))

NOLVEX_JSON_RECORD(LocalProgressCohort,
      json::required("template_name", &LocalProgressCohort::template_name),
      whole("question_count", &LocalProgressCohort::question_count),
      whole("comparable_count", &LocalProgressCohort::comparable_count),
      json::required("scores", &LocalProgressCohort::scores))

NOLVEX_JSON_RECORD(LocalProgressQuestionType,
      json::required("question_type", &LocalProgressQuestionType::question_type),
      json::required("score_kind", &LocalProgressQuestionType::score_kind),
      json::required("earned", &LocalProgressQuestionType::earned),
      json::required("possible", &LocalProgressQuestionType::possible),
      json::required("percent", &LocalProgressQuestionType::percent))

NOLVEX_JSON_RECORD(LocalProgressTiming,
      json::required("active_seconds", &LocalProgressTiming::active_seconds),
      json::required("seconds_per_question", &LocalProgressTiming::seconds_per_question),
      json::optional("time_used_percent", &LocalProgressTiming::time_used_percent))

NOLVEX_JSON_RECORD(LocalProgressVocabulary,
      json::required("learned_words", &LocalProgressVocabulary::learned_words),
      json::required("personal_words", &LocalProgressVocabulary::personal_words))

NOLVEX_JSON_RECORD(LocalProgressActivity,
      whole("completed_attempts", &LocalProgressActivity::completed_attempts),
      whole("total_questions", &LocalProgressActivity::total_questions),
      whole("answered_questions", &LocalProgressActivity::answered_questions),
      whole("unanswered_questions", &LocalProgressActivity::unanswered_questions),
      json::required("unanswered_rate", &LocalProgressActivity::unanswered_rate),
      json::required("active_seconds", &LocalProgressActivity::active_seconds))

NOLVEX_JSON_RECORD(LocalProgressSnapshot,
      json::optional("latest", &LocalProgressSnapshot::latest),
      json::optional("cohort", &LocalProgressSnapshot::cohort),
      json::required("question_types", &LocalProgressSnapshot::question_types),
      json::optional("timing", &LocalProgressSnapshot::timing),
      json::optional("vocabulary", &LocalProgressSnapshot::vocabulary),
      json::required("activity_30_days", &LocalProgressSnapshot::activity_30_days),
      json::required("activity_lifetime", &LocalProgressSnapshot::activity_lifetime))

void add_type_tally(std::vector<ProgressTypeTally>& tallies, std::string_view question_type, ScoreKind kind,
                    double earned, double possible) {
  // Adds to the tally of the same question type or appends a new one, so tallies stay in order of
  // first appearance. The kind is used only when a tally is created. For one type, 1 of 1 followed
  // by 0 of 1 leaves a single tally of 1 of 2.
  for (auto& t : tallies) {
    if (t.question_type == question_type) {
      t.earned += earned;
      t.possible += possible;
      return;
    }
  }
  tallies.push_back(ProgressTypeTally{std::string(question_type), kind, earned, possible});
}

// Turns the objective part of a grading document into counts and per-type tallies. The earned and
// possible points and the sections are only checked for their kind, as a sign that the document
// has the expected shape; the numbers come from the questions list, where a correct result adds 1
// of 1 and any other 0 of 1.
std::optional<ObjectiveProgress> exam_grade_progress(json::JsonView objective, const std::vector<std::string>& section_types) {
  if (!objective["earnedPoints"].is_number() || !objective["possiblePoints"].is_number() ||
      !objective["sections"].is_array())
    return std::nullopt;
  const json::JsonView questions = objective["questions"];
  if (!questions.is_array()) return std::nullopt;
  ObjectiveProgress out;
  out.graded_questions = questions.size();
  static constexpr std::array<std::string_view, 4> kKeys{"chosenChoiceIndex", "chosenAnswer", "question", "correct"};
  for (json::JsonView result : questions.elements()) {
    const auto [choice, answer, question, correct] = result.members(kKeys);
    // Either key is enough, and null counts as not given: a null chosenChoiceIndex beside a
    // chosenAnswer of "x" is an answered question.
    const bool answered = (choice.present() && !choice.is_null()) || (answer.present() && !answer.is_null());
    if (!answered) ++out.unanswered_questions;
    // A result whose section index is missing or out of range still counts as graded, and as
    // unanswered where that applies, but adds to no tally.
    const auto section = question["sectionIndex"].count();
    if (section && *section < section_types.size())
      add_type_tally(out.tallies, section_types[*section], ScoreKind::questions, correct.is_true() ? 1 : 0, 1);
  }
  return out;
}

namespace {

// 30 * 24 * 60 * 60 seconds, to be subtracted from a Unix time.
constexpr std::int64_t kThirtyDays = 2'592'000;

// What an open-ended evaluation needs from its question: the section type to tally under and the
// points that were possible.
struct OpenQuestion {
  std::string section_type;
  double points = 0;
};

// What one exam document contributes: its identity as an exam shape, and what the tallies need.
struct ProgressContent {
  std::string template_name;
  std::string structure_key;  // "multiple_choice:10|open_response:2"
  // Views one of the string literals assigned in content_facts, so it stays valid when the facts
  // outlive the parsed document.
  std::string_view mode_key;
  std::vector<std::string> section_types;
  std::uint64_t question_count = 0;
  std::optional<std::vector<double>> grade_scale;
  std::unordered_map<std::string, OpenQuestion> open_questions;
};

// An attempt that can be counted, filled in two steps. DocumentReader sets what the documents
// give; RowReader then adds the submission time, score, total and seconds, so in the facts held by
// the memo those fields still have their defaults.
struct ProgressAttempt {
  std::string template_id;
  std::string template_name;
  std::string structure_key;
  std::string_view mode_key;
  std::string submitted_at;
  std::vector<ProgressTypeTally> tallies;
  std::optional<std::vector<double>> grade_scale;
  std::uint64_t question_count = 0;
  std::int64_t submitted_unix = 0;
  double score = 0;
  double total_points = 0;
  std::int64_t duration_seconds = 0;
  std::int64_t elapsed_seconds = 0;
  std::uint64_t graded_questions = 0;
  std::uint64_t unanswered_questions = 0;

  // Name and grade scale are left out of the comparison, so attempts at a renamed template still
  // belong together. Section order does matter, because the structure keys are compared as text.
  bool comparable_with(const ProgressAttempt& o) const {
    return template_id == o.template_id && question_count == o.question_count && structure_key == o.structure_key &&
           mode_key == o.mode_key;
  }
};

// A missing name, an unusable section or an unknown adaptive mode gives nothing and so leaves the
// attempt out of the snapshot; a bad grade scale or open question costs only that part.
std::optional<ProgressContent> content_facts(json::JsonView exam) {
  ProgressContent c;
  const json::JsonView name = exam["templateName"];
  if (!name.is_string()) return std::nullopt;
  c.template_name = std::string(text::trim(name.text()));
  if (c.template_name.empty()) return std::nullopt;

  const json::JsonView sections = exam["sections"];
  if (!sections.is_array() || sections.size() == 0) return std::nullopt;
  for (json::JsonView section : sections.elements()) {
    const auto [type, item_count] = section.members<2>({"type", "itemCount"});
    const auto items = item_count.count();
    if (!type.is_string() || !items || *items == 0) return std::nullopt;
    std::string type_text = type.text();
    if (type_text.empty()) return std::nullopt;
    // Compared with the room left before adding, since an unsigned sum would wrap around
    // unnoticed.
    if (*items > std::numeric_limits<std::uint64_t>::max() - c.question_count) return std::nullopt;
    c.question_count += *items;
    // The separator goes in front of each part but the first. Sections of 10 and 2 items give two
    // parts in the key and a question_count of 12.
    if (!c.structure_key.empty()) c.structure_key += '|';
    c.structure_key += type_text;
    c.structure_key += ':';
    c.structure_key += std::to_string(*items);
    c.section_types.push_back(std::move(type_text));
  }

  const json::JsonView plan = exam["adaptivePlan"];
  // A missing plan and a null one both mean a fixed exam.
  if (!plan.present() || plan.is_null()) {
    c.mode_key = "fixed";
  } else if (const json::JsonView mode = plan["mode"]; mode.text_equals("checkpoint")) {
    c.mode_key = "adaptive-checkpoint";
  } else if (mode.text_equals("section")) {
    c.mode_key = "adaptive-section";
  } else {
    // Refused rather than treated as fixed, so an attempt in an unknown mode is not compared with
    // fixed ones.
    return std::nullopt;
  }

  if (const json::JsonView scale = exam["gradeScale"]; scale.is_array()) {
    std::vector<double> values;
    values.reserve(scale.size());
    // The scale is taken whole or not at all: one entry that is not a number, as in [90, "x"],
    // leaves grade_scale unset instead of shortened. An empty list is kept as an empty scale.
    bool numbers = true;
    for (json::JsonView v : scale.elements()) {
      if (!v.is_number()) {
        numbers = false;
        break;
      }
      values.push_back(v.number());
    }
    if (numbers) c.grade_scale = std::move(values);
  }

  // Most questions are not open responses: their type alone is looked up.
  for (json::JsonView q : exam["questions"].elements()) {
    if (!q["type"].text_equals("open_response")) continue;
    const auto [id, section_index, points] = q.members<3>({"id", "sectionIndex", "points"});
    const auto section = section_index.count();
    // A question that cannot be placed in a section or has no numeric points is passed over; an
    // evaluation naming it later counts as graded but adds no points.
    if (!id.is_string() || !section || *section >= c.section_types.size() || !points.is_number()) continue;
    // When an id occurs twice, the later question replaces the earlier one.
    c.open_questions.insert_or_assign(id.text(), OpenQuestion{c.section_types[*section], points.number()});
  }
  return c;
}

// The open-ended entries of a grading document: each adds to the graded count, a no-answer evaluation to the
// unanswered count, and an entry naming a known open-response question its points. False when the entries
// cannot be read, which leaves the attempt out.
bool add_open_ended(json::JsonView entries, const ProgressContent& content, ProgressAttempt& a) {
  if (!entries.is_array()) return false;
  // Counted before the entries are looked at, so entries naming unknown questions are included. A
  // false return further down leaves these counts half done in a, which the caller then drops.
  a.graded_questions += entries.size();
  for (json::JsonView entry : entries.elements()) {
    const auto [recheck, original, id] = entry.members<3>({"recheck", "original", "questionId"});
    // A recheck takes the place of the original evaluation altogether, its noAnswer flag included;
    // a null recheck is treated as absent.
    const json::JsonView evaluation = recheck.present() && !recheck.is_null() ? recheck : original;
    if (!evaluation.is_object()) return false;
    const auto [no_answer, score] = evaluation.members<2>({"noAnswer", "score"});
    if (no_answer.is_true()) ++a.unanswered_questions;
    if (!id.is_string()) continue;
    const auto found = content.open_questions.find(id.text());
    if (found == content.open_questions.end()) continue;
    // A score that is not a number counts as 0 while the points stay possible: on a question worth
    // 5 it adds 0 of 5.
    add_type_tally(a.tallies, found->second.section_type, ScoreKind::points, score.is_number() ? score.number() : 0,
                   found->second.points);
  }
  return true;
}

// A text column viewed in place: the documents are large and read once, so they are not copied.
std::optional<std::string_view> text_view(const Row& r, int i) {
  // The bytes belong to SQLite and last only while the statement stays on this row, so the view
  // must be used up before the row callback returns. The text is asked for before its length, the
  // order in which SQLite gives the length of that same text.
  if (r.storage_class(i) != StorageClass::text) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(r.handle(), i));
  return std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(r.handle(), i)));
}

// What an attempt's documents (its grading and its exam's content) give, worked out once per change of
// either row: why the row cannot be read, or whether it is kept and what it adds.
struct DocumentFacts {
  std::optional<std::string> problem;  // a column that cannot be read skips the row, reported
  std::string template_id;
  bool graded = false;                  // grading_json is not null
  std::optional<ProgressAttempt> kept;  // none: a keeping rule on the documents fails
};

// The exam's template id and both documents, as the attempt row and its exam row hold them now.
struct DocumentReader {
  // The same two tapes serve row after row, so DocumentFacts has to own its strings rather than
  // point into them.
  json::JsonTape content_tape;
  json::JsonTape grading_tape;

  // The result is a value in each case, not an error: a problem text for a column of the wrong
  // kind, facts without `kept` when the documents break a rule, or a full attempt. That lets an
  // unusable document be remembered like a usable one instead of being parsed again on each visit.
  SqlResult<DocumentFacts> operator()(const Row& r) {
    DocumentFacts f;
    auto template_id = r.get<std::string>(0);
    if (!template_id) {
      f.problem = std::move(template_id.error().message);
      return f;
    }
    f.template_id = std::move(*template_id);
    if (r.storage_class(1) != StorageClass::text) {
      f.problem = r.mismatch(1, StorageClass::text).message;
      return f;
    }
    if (r.storage_class(2) != StorageClass::text && r.storage_class(2) != StorageClass::null) {
      f.problem = r.mismatch(2, StorageClass::text).message;
      return f;
    }
    const auto grading_text = text_view(r, 2);
    f.graded = grading_text.has_value();
    // Column 1 was found to be text above, so its view can be dereferenced; a null grading stops
    // the test before either document is parsed.
    if (!grading_text || !content_tape.read(*text_view(r, 1)) || !grading_tape.read(*grading_text)) return f;

    auto content = content_facts(content_tape.root());
    if (!content) return f;
    const json::JsonView grading = grading_tape.root();
    const json::JsonView objective_member = grading["objective"];
    // A grading document without an `objective` member is itself read as the objective part.
    auto objective = exam_grade_progress(objective_member.present() ? objective_member : grading, content->section_types);
    if (!objective) return f;

    ProgressAttempt a;
    a.tallies = std::move(objective->tallies);
    a.graded_questions = objective->graded_questions;
    a.unanswered_questions = objective->unanswered_questions;
    // An absent openEnded is accepted and adds nothing, but one that is there and cannot be read
    // leaves the attempt out, together with the objective counts already taken.
    if (const json::JsonView open = grading["openEnded"]; open.present() && !add_open_ended(open, *content, a)) return f;
    a.template_id = f.template_id;
    a.template_name = std::move(content->template_name);
    a.structure_key = std::move(content->structure_key);
    a.mode_key = content->mode_key;
    a.grade_scale = std::move(content->grade_scale);
    a.question_count = content->question_count;
    f.kept = std::move(a);
    return f;
  }
};

// A null in one of the optional columns leaves the attempt out later on without a report, unlike a
// value that cannot be read.
struct Columns {
  std::optional<std::string> submitted_at;
  std::optional<std::int64_t> submitted_unix;
  std::optional<double> score, total_points;
  std::int64_t duration_seconds = 0, elapsed_seconds = 0;
};

// The attempt's small columns, from its first (submitted_at) on.
SqlResult<Columns> read_columns(const Row& r, int first) {
  // Reads six columns in a fixed order: submitted_at, its Unix time, score, total_points,
  // duration_seconds, elapsed_seconds. The SELECT in get_local_progress_row must list them the
  // same way. The first one that cannot be read ends the call with its error.
  Columns c;
  auto submitted_at = read_optional_answer_text(r, first);
  if (!submitted_at) return std::unexpected(std::move(submitted_at.error()));
  c.submitted_at = std::move(*submitted_at);
  auto submitted_unix = r.get<std::optional<std::int64_t>>(first + 1);
  if (!submitted_unix) return std::unexpected(std::move(submitted_unix.error()));
  c.submitted_unix = *submitted_unix;
  auto score = read_optional_number(r, first + 2);
  if (!score) return std::unexpected(std::move(score.error()));
  c.score = *score;
  auto total = read_optional_number(r, first + 3);
  if (!total) return std::unexpected(std::move(total.error()));
  c.total_points = *total;
  auto duration = r.get<std::int64_t>(first + 4);
  if (!duration) return std::unexpected(std::move(duration.error()));
  c.duration_seconds = *duration;
  auto elapsed = r.get<std::int64_t>(first + 5);
  if (!elapsed) return std::unexpected(std::move(elapsed.error()));
  c.elapsed_seconds = *elapsed;
  return c;
}

// There is no join condition: the two row numbers pick the rows, so the caller must pass an
// attempt together with its own exam. DocumentReader reads the columns by position, so their order
// matters.
constexpr std::string_view kDocumentsSql =
    "SELECT e.template_id, e.content_json, a.grading_json FROM attempts a, exams e "
    "WHERE a.rowid = ?1 AND e.rowid = ?2";

// Reads one row into a kept attempt, or none when a keeping rule fails. The documents are read only when the
// attempt or its exam changed since their facts were last worked out.
struct RowReader {
  Connection& conn;
  // A reference, so the rows it names have to outlive the reader.
  KeptRows<DocumentFacts>& kept;
  bool keep;
  DocumentReader documents;

  // The documents' facts of the attempt of that row: kept while neither the attempt nor its exam changed.
  SqlResult<DocumentFacts> kept_facts(std::int64_t attempt_rowid, std::string attempt_id, std::int64_t exam_rowid) {
    // Row numbers alone do not show that the contents are the same, so the stamp combines the
    // versions of both rows with the exam's row number and the attempt's id.
    RowMemo& memo = conn.memo();
    const RowStamp stamp{memo.version(RowMemo::Table::attempts, attempt_rowid),
                         memo.version(RowMemo::Table::exams, exam_rowid), exam_rowid, std::move(attempt_id)};
    return kept_or_read(kept, attempt_rowid, stamp, keep, [&] {
      // A second query for one row, run inside the callback of the attempts query. The outer
      // SELECT names neither document, so their text is fetched only when the kept facts do not
      // serve.
      return conn.query_row(kDocumentsSql, {attempt_rowid, exam_rowid}, [this](const Row& row) { return documents(row); });
    });
  }

  SqlResult<std::optional<ProgressAttempt>> operator()(const Row& r) {
    auto attempt_rowid = r.get<std::int64_t>(0);
    auto attempt_id = r.get<std::string>(1);
    auto exam_rowid = r.get<std::int64_t>(2);
    // Without both row numbers the facts cannot be looked up, so this error ends the whole query
    // instead of skipping a row.
    if (!attempt_rowid || !exam_rowid) return std::unexpected(attempt_rowid ? exam_rowid.error() : attempt_rowid.error());
    // An id that cannot be read is no reason to stop; it becomes an empty text in the stamp and in
    // the report.
    auto facts = kept_facts(*attempt_rowid, attempt_id ? *attempt_id : std::string(), *exam_rowid);
    if (!facts) return std::unexpected(std::move(facts.error()));
    DocumentFacts& f = *facts;
    // The exam's columns come before the attempt's, so their problem is the one reported.
    std::optional<std::string> problem = f.problem;
    auto columns = read_columns(r, 3);
    if (!problem && !columns) problem = std::move(columns.error().message);
    if (problem) {
      report_skipped_row("get_local_progress", attempt_id ? *attempt_id : std::string(), *problem);
      // An empty optional, not an error, so one unreadable attempt does not cost the account its
      // whole snapshot.
      return std::optional<ProgressAttempt>{};
    }
    Columns& c = *columns;
    // From here on a failed rule leaves the attempt out silently; only the unreadable values above
    // are reported.
    if (!c.submitted_at || !c.submitted_unix || !c.score || !c.total_points || !f.graded) return std::nullopt;
    if (!std::isfinite(*c.score) || !std::isfinite(*c.total_points) || !(*c.total_points > 0)) return std::nullopt;
    if (!f.kept) return std::nullopt;

    // facts is this call's own copy, so moving out of it does not disturb what the memo keeps.
    ProgressAttempt a = std::move(*f.kept);
    a.submitted_at = std::move(*c.submitted_at);
    a.submitted_unix = *c.submitted_unix;
    a.score = *c.score;
    a.total_points = *c.total_points;
    a.duration_seconds = c.duration_seconds;
    a.elapsed_seconds = c.elapsed_seconds;
    return std::optional<ProgressAttempt>(std::move(a));
  }
};

// Seconds past the range stay at its top rather than wrap.
std::int64_t add_seconds(std::int64_t sum, std::int64_t more) {
  // Compares with the room left, so the signed addition cannot overflow. This holds only for
  // `more` from 0 up, since a negative one would overflow the subtraction. A sum 5 below the top
  // with 10 more gives the top.
  return sum > std::numeric_limits<std::int64_t>::max() - more ? std::numeric_limits<std::int64_t>::max() : sum + more;
}

void count_activity(LocalProgressActivity& activity, const ProgressAttempt& a) {
  ++activity.completed_attempts;
  activity.total_questions += a.graded_questions;
  activity.unanswered_questions += a.unanswered_questions;
  // Elapsed times of zero or less add nothing, which also keeps to the range add_seconds needs.
  if (a.elapsed_seconds > 0) activity.active_seconds = add_seconds(activity.active_seconds, a.elapsed_seconds);
}

void finish_activity(LocalProgressActivity& activity) {
  // To be called once the counting is done. The unsigned subtraction relies on unanswered
  // questions being a part of the total: both places that count one as unanswered have it in the
  // graded count as well.
  activity.answered_questions = activity.total_questions - activity.unanswered_questions;
  // A percentage, left unrounded: 5 unanswered of 20 give 25. Without questions it is 0, which
  // avoids dividing by zero.
  activity.unanswered_rate = activity.total_questions == 0 ? 0.0
                                                           : static_cast<double>(activity.unanswered_questions) /
                                                                 static_cast<double>(activity.total_questions) * 100;
}

// None unless the account studies English; unreadable preferences count as not studying it.
Result<std::optional<LocalProgressVocabulary>> vocabulary_of(Connection& c, std::string_view account_id) {
  auto prefs = get_account_prefs_row(c, account_id);
  if (!prefs || !prefs->englishFocus) return std::nullopt;
  // Counts words that belong to no account or to this one, where this account's own state row
  // marks them as learned. The second count below takes the account's own words from the source
  // 'user', learned or not.
  auto learned = c.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM wb_words w JOIN wb_word_state s ON s.word_id = w.id AND s.account_id = ?1 "
      "WHERE (w.account_id IS NULL OR w.account_id = ?1) AND s.learned = 1",
      {account_id});
  if (!learned) return std::unexpected(sql_error(learned.error()));
  auto personal = c.query_value<std::int64_t>(
      "SELECT COUNT(*) FROM wb_words WHERE account_id = ?1 AND source = 'user'", {account_id});
  if (!personal) return std::unexpected(sql_error(personal.error()));
  return LocalProgressVocabulary{*learned, *personal};
}

}  // namespace

Result<LocalProgressSnapshot> get_local_progress_row(Connection& c, std::string_view account_id) {
  if (auto bad = check_account_id(account_id)) return std::unexpected(std::move(*bad));
  // Seconds from SQLite's clock, the same unit unixepoch gives for submitted_at, so the two can be
  // compared directly.
  auto now = c.query_value<std::int64_t>("SELECT unixepoch('now')");
  if (!now) return std::unexpected(sql_error(now.error()));

  const auto facts = kept_rows<DocumentFacts>(c);
  RowReader reader{c, facts.rows, facts.keep, {}};
  // Row order decides among attempts submitted in the same second; the file's order is the one kept.
  auto rows = c.query_rows(
      "SELECT a.rowid, a.id, e.rowid, a.submitted_at, unixepoch(a.submitted_at), a.score, a.total_points, "
      "a.duration_seconds, a.elapsed_seconds "
      "FROM attempts a JOIN exams e ON e.id = a.exam_id WHERE a.account_id = ?1 AND a.status = 'graded' "
      "ORDER BY a.rowid",
      {account_id}, [&reader](const Row& r) { return reader(r); });
  if (!rows) return std::unexpected(sql_error(rows.error()));

  std::vector<ProgressAttempt> kept;
  kept.reserve(rows->size());
  for (auto& row : *rows)
    if (row) kept.push_back(std::move(*row));
  // Has to be stable: attempts with equal times stay in row order, so of two submitted in the same
  // second the one with the higher row number ends up last and becomes the latest.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const ProgressAttempt& x, const ProgressAttempt& y) { return x.submitted_unix < y.submitted_unix; });

  LocalProgressSnapshot s;
  const std::int64_t since = *now - kThirtyDays;
  for (const auto& a : kept) {
    count_activity(s.activity_lifetime, a);
    // The start of the window is included, and there is no upper bound, so a submission time ahead
    // of the clock counts as recent too.
    if (a.submitted_unix >= since) count_activity(s.activity_30_days, a);
  }
  finish_activity(s.activity_lifetime);
  finish_activity(s.activity_30_days);

  if (!kept.empty()) {
    // The sort is ascending, so the last element is the newest. It is the yardstick for the cohort
    // below.
    const ProgressAttempt& latest = kept.back();
    s.latest = LocalProgressLatest{latest.score,         latest.total_points,   latest.submitted_at,
                                   latest.template_name, latest.question_count, latest.grade_scale};
    LocalProgressCohort cohort{latest.template_name, latest.question_count, 0, {}};
    std::vector<ProgressTypeTally> tallies;
    for (const auto& a : kept) {
      // The latest attempt matches itself, so the cohort holds at least one score; the scores run
      // from oldest to newest.
      if (!a.comparable_with(latest)) continue;
      cohort.scores.push_back(LocalProgressScorePoint{a.score, a.total_points});
      // Sums the tallies by type over the whole cohort, not just the latest attempt.
      for (const auto& t : a.tallies) add_type_tally(tallies, t.question_type, t.score_kind, t.earned, t.possible);
    }
    cohort.comparable_count = cohort.scores.size();
    s.cohort = std::move(cohort);
    for (auto& t : tallies) {
      // Without possible points there is no percentage to give, and the division below would be by
      // zero.
      if (!(t.possible > 0)) continue;
      // The percentage comes from the summed points and not from averaged percentages: 7 of 10 and
      // 8 of 10 give 15 of 20, which is 75.
      s.question_types.push_back(LocalProgressQuestionType{std::move(t.question_type), t.score_kind, t.earned,
                                                           t.possible, std::round(t.earned / t.possible * 100)});
    }
    if (latest.elapsed_seconds >= 1) {
      const auto elapsed = static_cast<double>(latest.elapsed_seconds);
      // question_count is at least 1 here, because content_facts refuses an exam without sections
      // and a section without items. 600 seconds over 40 questions give 15 per question.
      LocalProgressTiming timing{latest.elapsed_seconds,
                                 static_cast<std::int64_t>(std::round(elapsed / static_cast<double>(latest.question_count))),
                                 std::nullopt};
      // Without a duration the percentage stays absent. 1800 of 3600 seconds give 50, and time
      // beyond the duration gives more than 100, as nothing caps it.
      if (latest.duration_seconds >= 1)
        timing.time_used_percent = std::round(elapsed / static_cast<double>(latest.duration_seconds) * 100);
      s.timing = timing;
    }
  }

  // Read outside the block above, so an account without any usable attempt still gets its
  // vocabulary.
  auto vocabulary = vocabulary_of(c, account_id);
  if (!vocabulary) return std::unexpected(std::move(vocabulary.error()));
  s.vocabulary = *vocabulary;
  return s;
}

Status warm_progress_facts(DbState& db, Connection& reader, std::int64_t from, std::int64_t to) {
  // Covers the graded attempts of all accounts in the slice. `from` is excluded and `to` included,
  // so neighbouring slices such as 0 to 48 and 48 to 96 neither overlap nor leave a row out.
  return warm_rows<DocumentFacts>(db, reader, [&](Connection& r, std::vector<FoundRow<DocumentFacts>>& found) -> Status {
    DocumentReader documents;
    auto rows = r.query_rows(
        "SELECT a.rowid, a.id, e.rowid FROM attempts a JOIN exams e ON e.id = a.exam_id "
        "WHERE a.status = 'graded' AND a.rowid > ?1 AND a.rowid <= ?2",
        {from, to}, [&](const Row& row) -> SqlResult<bool> {
          auto attempt_rowid = row.get<std::int64_t>(0);
          auto exam_rowid = row.get<std::int64_t>(2);
          if (!attempt_rowid || !exam_rowid) return std::unexpected(attempt_rowid ? exam_rowid.error() : attempt_rowid.error());
          auto attempt_id = row.get<std::string>(1);
          // Uses the same SQL and the same reader as a visit does, so warmed facts equal those a
          // visit would work out from the same rows.
          auto facts = r.query_row(kDocumentsSql, {*attempt_rowid, *exam_rowid},
                                   [&](const Row& documents_row) { return documents(documents_row); });
          // An error ends the slice, and warm_rows then keeps none of its rows.
          if (!facts) return std::unexpected(std::move(facts.error()));
          // An unreadable id becomes an empty text just as in RowReader; with a different fallback
          // here, the kept row would not match the stamp a visit builds.
          found.push_back({RowMemo::Table::attempts, *attempt_rowid, *exam_rowid,
                           attempt_id ? std::move(*attempt_id) : std::string(), std::move(*facts)});
          return true;
        });
    if (!rows) return std::unexpected(sql_error(rows.error()));
    // The findings leave through `found`; the values the row callback returns are not used.
    return {};
  });
}

Result<LocalProgressSnapshot> get_local_progress(DbState& db, std::string_view account_id) {
  return read_db(db, [&](Connection& c) { return get_local_progress_row(c, account_id); });
}

}  // namespace nolvex::db
