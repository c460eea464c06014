/*
 * Maps error codes to text through two constant tables: one for codes whose message never changes,
 * one for codes that put a prefix before the message on a job's error line.
 */
#include "worker_program/error.hpp"

#include "base/loopback_url.hpp"

#include <array>

namespace nolvex::worker_program {

namespace {
constexpr std::array<CodeText<ErrorCode>, 4> kFixedTexts{{
    {ErrorCode::provider_not_configured, kProviderNotConfiguredText},
    {ErrorCode::cancelled, "cancelled"},
    {ErrorCode::answer_cut, "The model server stopped before its answer was complete."},
    {ErrorCode::no_extractable_text, "no_extractable_text"},
}};
}  // namespace

std::string_view fixed_text(ErrorCode code) { return text_in(kFixedTexts, code); }

namespace {
// Several codes may share a prefix: http_status, bad_answer and answer_cut all give
// "model_server_error". The array size has to follow the number of rows.
constexpr std::array<CodeText<ErrorCode>, 12> kPageCodes{{
    {ErrorCode::provider_not_local, "provider_not_local"},
    {ErrorCode::unreachable, "model_server_unreachable"},
    {ErrorCode::model_not_found, "model_not_found"},
    {ErrorCode::answer_cut_off, "model_answer_cut_off"},
    {ErrorCode::context_exceeded, "model_context_exceeded"},
    {ErrorCode::refused, "model_answer_refused"},
    {ErrorCode::unreadable_json, "model_answer_unusable"},
    {ErrorCode::http_status, "model_server_error"},
    {ErrorCode::bad_answer, "model_server_error"},
    {ErrorCode::answer_cut, "model_server_error"},
    {ErrorCode::timed_out, "model_server_timed_out"},
    {ErrorCode::stalled, "model_server_stalled"},
}};
}  // namespace

std::string error_line_text(const Error& error) {
  // An empty result means the code has no prefix. For timed_out with the text "x", the line is
  // "model_server_timed_out: x".
  const std::string_view code = text_in(kPageCodes, error.code);
  if (code.empty()) return error.text;
  return std::string(code) + ": " + error.text;
}

}  // namespace nolvex::worker_program
