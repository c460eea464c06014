/*
 * Builds the table of job kinds and looks a kind up by its exact name; a handler is reachable only
 * once its kind is listed here or added.
 */
#include "worker_program/job_kinds.hpp"

#include "worker_program/extract_material.hpp"
#include "worker_program/flashcard_examples.hpp"
#include "worker_program/generate_exam.hpp"
#include "worker_program/grading.hpp"
#include "worker_program/infer_structure.hpp"
#include "worker_program/learning_request.hpp"
#include "worker_program/render_export.hpp"
#include "worker_program/test_connection.hpp"

namespace nolvex::worker_program {

const JobKind* JobKinds::find(std::string_view name) const {
  // The first match wins, so a later kind with the same name is not reached. The pointer refers
  // into the vector, and `add` may invalidate it.
  for (const auto& k : kinds_)
    if (k.name == name) return &k;
  return nullptr;
}

JobKinds standard_job_kinds() {
  return JobKinds({
      test_connection_kind(),
      generate_exam_kind(),
      infer_structure_kind(),
      extract_material_kind(),
      learning_request_kind(),
      render_export_kind(),
      flashcard_examples_kind(),
      grade_attempt_kind(),
      recheck_attempt_kind(),
      generate_narrative_kind(),
  });
}

}  // namespace nolvex::worker_program
