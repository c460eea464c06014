/*
 * Holds the wording for command errors whose text never varies, and looks it up by code. Codes
 * that carry a lower layer's text or a system message have no row here, so whoever raises them
 * must supply the text. The wording is what the page is shown, so editing a row changes what the
 * page receives.
 */
#include "commands/error.hpp"

#include "base/loopback_url.hpp"

#include <array>

namespace nolvex::commands {
namespace {

// Some texts are sentences and others repeat the code's name, such as "sample_file_too_large". The
// latter are separate literals: renaming an enumerator leaves its text as it was. The rows without
// a match in the enum's list are storage, worker, export_save_failed, authoring_check and
// sample_temp_write_failed.
constexpr std::array kFixedTexts{
    CodeText<ErrorCode>{ErrorCode::poisoned, kPoisonedLockText},
    CodeText<ErrorCode>{ErrorCode::provider_not_configured, kProviderNotConfiguredText},
    CodeText<ErrorCode>{ErrorCode::no_learning_answer, "learning request returned no answer"},
    CodeText<ErrorCode>{ErrorCode::no_export_result, "export rendering returned no result"},
    CodeText<ErrorCode>{ErrorCode::unsupported_export_format, "unsupported export format"},
    CodeText<ErrorCode>{ErrorCode::url_not_a_path, "URL is not a valid path"},
    CodeText<ErrorCode>{ErrorCode::export_bytes_not_base64, "export bytes are not valid base64"},
    CodeText<ErrorCode>{ErrorCode::export_path_no_parent, "export path has no parent directory"},
    CodeText<ErrorCode>{ErrorCode::export_file_name_invalid, "export file name is invalid"},
    CodeText<ErrorCode>{ErrorCode::no_generated_draft, "generation job returned no draft"},
    CodeText<ErrorCode>{ErrorCode::no_inferred_structure, "structure inference job returned no result"},
    CodeText<ErrorCode>{ErrorCode::no_extracted_material, "material extraction returned no text"},
    CodeText<ErrorCode>{ErrorCode::sample_file_too_large, "sample_file_too_large"},
    CodeText<ErrorCode>{ErrorCode::sample_file_invalid_encoding, "sample_file_invalid_encoding"},
    CodeText<ErrorCode>{ErrorCode::unsupported_sample_file_type, "unsupported_sample_file_type"},
    CodeText<ErrorCode>{ErrorCode::sample_path_not_utf8, "path contains invalid UTF-8 characters"},
    CodeText<ErrorCode>{ErrorCode::no_grading_result, "grading job returned no result"},
    CodeText<ErrorCode>{ErrorCode::no_recheck_result, "recheck job returned no result"},
    CodeText<ErrorCode>{ErrorCode::no_narrative_result, "narrative job returned no result"},
    CodeText<ErrorCode>{ErrorCode::invalid_adaptive_plan, "invalid_adaptive_plan"},
    CodeText<ErrorCode>{ErrorCode::invalid_block_draft, "invalid_block_draft"},
    CodeText<ErrorCode>{ErrorCode::adaptive_block_in_progress, "adaptive_block_in_progress"},
    CodeText<ErrorCode>{ErrorCode::adaptive_block_already_generated, "adaptive_block_already_generated"},
};

}  // namespace

// An empty result means the code has no row, so a caller must not show it as the message.
std::string_view fixed_text(ErrorCode code) { return text_in(kFixedTexts, code); }

}  // namespace nolvex::commands
