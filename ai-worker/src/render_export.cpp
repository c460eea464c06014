/*
 * Turns an export document into file bytes and then into a JSON answer. render_export reports
 * progress, has render_export_file check and draw the document, and wraps the bytes in Base64,
 * since a JSON string cannot carry raw binary.
 */
#include "worker_program/render_export.hpp"

#include "worker_program/pdf_export.hpp"
#include "worker_program/pptx_export.hpp"

namespace nolvex::worker_program {

NOLVEX_JSON_RECORD(RenderExportPayload, json::required("input", &RenderExportPayload::input))

NOLVEX_JSON_RECORD(RenderedExport,
      json::required("bytes", &RenderedExport::bytes),
      json::required("suggestedName", &RenderedExport::suggestedName))

std::expected<std::string, Error> render_export_file(const ExportDocument& document) {
  // The check runs before either renderer, so a document it refuses costs no layout work.
  if (auto fits = check_export_size(document); !fits) return std::unexpected(std::move(fits.error()));
  return document.format == ExportFormat::pdf ? render_pdf(document) : render_pptx(document);
}

JobOutcome render_export(JobContext& ctx, const RenderExportPayload& payload) {
  const ExportDocument& document = payload.input;
  ctx.progress("rendering");
  auto file = render_export_file(document);
  if (!file) return std::unexpected(std::move(file.error()));
  // The format's JSON name doubles as the file extension.
  const std::string_view extension = json::enum_name(document.format);
  return result_value(RenderedExport{encode_base64(*file), export_file_name(document.title, extension)});
}

JobKind render_export_kind() { return job_kind<RenderExportPayload>("render_export", &render_export); }

}  // namespace nolvex::worker_program
