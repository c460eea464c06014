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

}  // namespace nolvex::worker_program
