// An export document as a presentation (PPTX): the smallest package PowerPoint and LibreOffice open without
// repairs — one master, one blank layout, one theme — and one 16:9 slide per section: the heading (or the
// document's title) over the section's blocks as bullets, a chart drawn with plain shapes, the slide's number
// at its foot. Hebrew lines run right to left; the style chooses the colours.
#pragma once

#include "worker_program/error.hpp"
#include "worker_program/export_document.hpp"

#include <expected>
#include <string>

namespace nolvex::worker_program {

// The file's bytes. A document without sections gives one slide with its title.
std::expected<std::string, Error> render_pptx(const ExportDocument& document);

}  // namespace nolvex::worker_program
