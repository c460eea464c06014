// The command layer's one error, for the job bodies and file services that live here because they reach
// both the database and the worker (or neither): a code a caller can branch on and the exact text the page
// is shown. Failures of the layers below keep their own text.
#pragma once

#include "base/layer_error.hpp"

#include <string_view>

namespace nolvex::commands {

enum class ErrorCode {
  storage,  // a storage operation failed: its text
  worker,   // the job runner or the worker failed: its text
  poisoned,
  provider_not_configured,  // a stored model server that is not on this machine
  // Results that a job must have.
  no_learning_answer,  // the worker's result carried no payload
  no_export_result,
  // Saving an export file.
  unsupported_export_format,
  url_not_a_path,          // the dialog answered a location that is not a file on this machine
  export_bytes_not_base64,
  export_path_no_parent,
  export_file_name_invalid,
  export_save_failed,  // "could not save export: " and the system's message
  // Authoring jobs: exam generation, structure inference, material extraction and their sample files.
  authoring_check,            // a result broke a rule of its shape check: the check's text
  no_generated_draft,         // the result carried no draft object
  no_inferred_structure,      // the result carried no payload
  no_extracted_material,      // the result carried no payload
  sample_file_too_large,      // over the Base64 or the decoded limit
  sample_file_invalid_encoding,
  unsupported_sample_file_type,
  sample_temp_write_failed,   // "sample_temp_write_failed: " and the system's message
  sample_path_not_utf8,
  // Grading, re-check and narrative jobs, and the blocks of adaptive exams.
  no_grading_result,                 // the result carried no payload
  no_recheck_result,                 // the result carried no payload
  no_narrative_result,               // the result carried no payload
  invalid_adaptive_plan,             // no block at the index, or one without whole-number section and count
  invalid_block_draft,               // a block draft without a `questions` list
  adaptive_block_in_progress,        // the same block of the attempt is being written right now
  adaptive_block_already_generated,  // the exam already holds the block's questions
};

// The fixed text of a code; "" for the codes whose text comes from elsewhere.
std::string_view fixed_text(ErrorCode code);

using Error = LayerError<ErrorCode>;

}  // namespace nolvex::commands
