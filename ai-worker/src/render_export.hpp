// Kind "render_export": an export document rendered to a PDF or a presentation, answered as
// {bytes: the file in standard Base64, suggestedName}.
#pragma once

#include "worker_program/export_document.hpp"
#include "worker_program/job_kinds.hpp"

namespace nolvex::worker_program {

struct RenderExportPayload {
  ExportDocument input;
  static const json::Record<RenderExportPayload>& json_record();
};

struct RenderedExport {
  std::string bytes;
  std::string suggestedName;
  static const json::Record<RenderedExport>& json_record();
};

// The file itself, without the Base64 wrapping.
std::expected<std::string, Error> render_export_file(const ExportDocument& document);

JobOutcome render_export(JobContext& ctx, const RenderExportPayload& payload);

JobKind render_export_kind();

}  // namespace nolvex::worker_program
