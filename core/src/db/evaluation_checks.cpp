/*
 * Runs the shared grading checks and translates their refusals into storage errors. Both score
 * functions pass their result through one helper, which keeps an accepted score unchanged; the
 * narrative check has no value to return and translates its error directly.
 */
#include "db/evaluation_checks.hpp"

namespace nolvex::db {
namespace {

// An evaluation refusal leaves the switch and shares the final return, so a value matching no case
// also becomes invalid_grading_result.
Error kept_as(const grading::Error& error) {
  switch (error.code) {
    case grading::ErrorCode::stub_refused: return Error(ErrorCode::invalid_recheck_result);
    case grading::ErrorCode::narrative_refused: return Error(ErrorCode::invalid_narrative_result);
    case grading::ErrorCode::evaluation_refused: break;
  }
  return Error(ErrorCode::invalid_grading_result);
}

Result<double> scored(std::expected<double, grading::Error>&& score) {
  if (!score) return std::unexpected(kept_as(score.error()));
  return *score;
}

}  // namespace

Result<double> validated_evaluation_score(const StoredOpenQuestion& question, const json::Value& evaluation) {
  return scored(grading::check_evaluation(question, evaluation));
}

Result<double> persisted_evaluation_score(const StoredOpenQuestion& question, const json::Value& evaluation) {
  return scored(grading::check_stored_evaluation(question, evaluation));
}

Status validate_narrative(const json::Value& narrative) {
  if (auto ok = grading::check_narrative(narrative); !ok) return std::unexpected(kept_as(ok.error()));
  return {};
}

}  // namespace nolvex::db
