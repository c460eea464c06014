/*
 * Maps the error codes that have a fixed message to that text through one constant table.
 */
#include "worker/error.hpp"

#include <array>

namespace nolvex::worker {
namespace {

// Rows are matched by their code, and the array's size is deduced, so a new row needs no count
// changed. The page is shown these exact words.
constexpr std::array kFixedTexts{
    CodeText<ErrorCode>{ErrorCode::sample_path_unresolved, "sample path must resolve inside the OS temp directory"},
    CodeText<ErrorCode>{ErrorCode::temp_folder_unresolved, "OS temp directory could not be resolved"},
    CodeText<ErrorCode>{ErrorCode::sample_path_outside, "sample path must be inside the OS temp directory"},
    CodeText<ErrorCode>{ErrorCode::poisoned, kPoisonedLockText},
    CodeText<ErrorCode>{ErrorCode::cancelled, "cancelled"},
    CodeText<ErrorCode>{ErrorCode::timed_out, "worker job timed out"},
    CodeText<ErrorCode>{ErrorCode::did_not_start, "worker process did not start"},
    CodeText<ErrorCode>{ErrorCode::process_exited, "worker process exited unexpectedly"},
    CodeText<ErrorCode>{ErrorCode::worker_failed, "worker job failed"},
};

}  // namespace

// Codes without a row take their message from the system.
std::string_view fixed_text(ErrorCode code) { return text_in(kFixedTexts, code); }

}  // namespace nolvex::worker
