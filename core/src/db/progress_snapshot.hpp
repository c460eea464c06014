// The progress screen's figures, computed on every call from the account's graded attempts and their exams:
// the latest attempt, the earlier sittings of the same exam shape, how each question type fares, time use,
// activity over 30 days and over all time, and the vocabulary of learners who study English. Nothing is
// stored or remembered between calls.
#pragma once

#include "db/connection.hpp"
#include "db/state.hpp"
#include "json/json_tape.hpp"
#include "json/record.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolvex::db {

// "questions": one per question, earned when right; "points": open responses by the points awarded.
enum class ScoreKind { questions, points };

struct LocalProgressLatest {
  double score = 0;
  double total_points = 0;
  std::string submitted_at;  // as stored
  std::string template_name;
  std::uint64_t question_count = 0;  // the sections' item counts summed
  std::optional<std::vector<double>> grade_scale;

  static const json::Record<LocalProgressLatest>& json_record();
};

struct LocalProgressScorePoint {
  double score = 0;
  double total_points = 0;

  static const json::Record<LocalProgressScorePoint>& json_record();
};

struct LocalProgressCohort {
  std::string template_name;
  std::uint64_t question_count = 0;
  std::uint64_t comparable_count = 0;
  std::vector<LocalProgressScorePoint> scores;  // oldest first; the latest last

  static const json::Record<LocalProgressCohort>& json_record();
};

struct LocalProgressQuestionType {
  std::string question_type;
  ScoreKind score_kind = ScoreKind::questions;
  double earned = 0;
  double possible = 0;
  double percent = 0;  // a whole value

  static const json::Record<LocalProgressQuestionType>& json_record();
};

struct LocalProgressTiming {
  std::int64_t active_seconds = 0;
  std::int64_t seconds_per_question = 0;
  std::optional<double> time_used_percent;  // none for an untimed attempt

  static const json::Record<LocalProgressTiming>& json_record();
};

struct LocalProgressVocabulary {
  std::int64_t learned_words = 0;
  std::int64_t personal_words = 0;

  static const json::Record<LocalProgressVocabulary>& json_record();
};

struct LocalProgressActivity {
  std::uint64_t completed_attempts = 0;
  std::uint64_t total_questions = 0;
  std::uint64_t answered_questions = 0;
  std::uint64_t unanswered_questions = 0;
  double unanswered_rate = 0;  // percent, unrounded
  std::int64_t active_seconds = 0;

  static const json::Record<LocalProgressActivity>& json_record();
};

struct LocalProgressSnapshot {
  std::optional<LocalProgressLatest> latest;
  std::optional<LocalProgressCohort> cohort;
  std::vector<LocalProgressQuestionType> question_types;
  std::optional<LocalProgressTiming> timing;
  std::optional<LocalProgressVocabulary> vocabulary;
  LocalProgressActivity activity_30_days;
  LocalProgressActivity activity_lifetime;

  static const json::Record<LocalProgressSnapshot>& json_record();
};

// What one attempt adds for one question type.
struct ProgressTypeTally {
  std::string question_type;
  ScoreKind score_kind = ScoreKind::questions;
  double earned = 0;
  double possible = 0;

  bool operator==(const ProgressTypeTally&) const = default;
};

// Adds to the tally of the same question type (its score kind stays the first one's), or appends one, so
// tallies keep the order in which their types first appear.
void add_type_tally(std::vector<ProgressTypeTally>& tallies, std::string_view question_type, ScoreKind kind,
                    double earned, double possible);

struct ObjectiveProgress {
  std::uint64_t graded_questions = 0;
  std::uint64_t unanswered_questions = 0;  // neither a chosen choice nor a chosen answer
  std::vector<ProgressTypeTally> tallies;
};

// The counts and per-type tallies of an objective grading, the types taken from the exam's sections by each
// result's question.sectionIndex; none when the grading lacks its numeric totals or its two lists.
std::optional<ObjectiveProgress> exam_grade_progress(json::JsonView objective, const std::vector<std::string>& section_types);

// "account_id_required" for a blank id. Attempts whose stored values cannot make a figure (missing score or
// submission time, unreadable documents, an unknown plan mode, ...) are left out of every figure; a row
// whose columns are not of their types is left out too and reported on standard error. Fails only when the
// database does. The 30 days end at the database's own time.
Result<LocalProgressSnapshot> get_local_progress_row(Connection& conn, std::string_view account_id);
Result<LocalProgressSnapshot> get_local_progress(DbState& db, std::string_view account_id);

// Works out on `reader`, a connection of its own to the same file, what the documents of the graded attempts
// of any account whose row numbers are in (from, to] give the snapshot, and keeps it on the state's
// connection, unless that connection wrote or saw another write meanwhile.
Status warm_progress_facts(DbState& db, Connection& reader, std::int64_t from, std::int64_t to);

}  // namespace nolvex::db

namespace nolvex::json {
template <>
struct EnumNames<db::ScoreKind> {
  static constexpr std::array<std::string_view, 2> names{"questions", "points"};
};
}  // namespace nolvex::json
