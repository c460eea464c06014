// Saving a rendered export where the learner chose in the save dialog: the dialog settles the name (the
// format's extension included) and the bytes replace the target in one rename, so a save either leaves the
// target as it was or replaces it whole.
#pragma once

#include "commands/error.hpp"
#include "commands/save_dialog.hpp"
#include "json/record.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nolvex::commands {

// The argument `request` of save_export_file.
struct SaveExportFileRequest {
  std::string suggestedName;
  std::string bytes;  // the file in standard Base64
  std::string format;

  static const json::Record<SaveExportFileRequest>& json_record();
};

struct SaveExportFileResult {
  bool cancelled = false;
  std::optional<std::string> path;  // null when cancelled

  static const json::Record<SaveExportFileResult>& json_record();
  bool operator==(const SaveExportFileResult&) const = default;
};

// "pdf" and "pptx", exactly.
bool is_export_format(std::string_view format);

// The name with the format's extension: a last extension (a dot followed by one to eight ASCII letters and
// digits, at least one a letter, not at the start of the name) is replaced, anything else keeps its text and
// gains the extension ("notes.txt" -> "notes.pdf", "Lecture 3.5 notes" -> "Lecture 3.5 notes.pdf",
// ".profile" -> ".profile.pdf").
std::string settled_save_name(std::string_view name, std::string_view format);

// The file name the dialog proposes for a suggested name: its final component with the format's
// extension; folders are dropped, each run of control characters becomes one space (spaces at the ends
// dropped), and a name left without a final component gives "learning-export.{format}".
std::string proposed_export_name(std::string_view suggested_name, std::string_view format);

// The path of a dialog's answer. A URL counts only as a "file:" URL with no host or the host "localhost" and
// a path; its percent-decoded segments form the path. Anything else is url_not_a_path.
std::expected<std::filesystem::path, Error> path_of_choice(const SaveDialogChoice& choice);

// Called with the temporary file once its bytes are on the disk, right before the rename (for tests that
// stop a save there).
using BeforeRename = std::function<void(const std::filesystem::path& temporary)>;

// Writes the bytes to a new hidden file beside `target` (".{name}.{uuid}.tmp", created exclusively, mode
// 0666 less the umask), flushes it to the disk and renames it over the target. A failure removes the
// temporary file and leaves the target as it was: export_save_failed with the system's message.
std::expected<void, Error> write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                                                 const BeforeRename& before_rename = {});

// Saves to the chosen path as it stands (the dialog settled its name): none is a cancelled save.
std::expected<SaveExportFileResult, Error> save_export_file_to_path(const SaveExportFileRequest& request,
                                                                    const std::optional<std::filesystem::path>& path,
                                                                    const BeforeRename& before_rename = {});

// The whole save: the format is checked before the dialog opens; the dialog proposes the suggested name
// with the format's extension under the filter "Export"; its answer is saved to.
std::expected<SaveExportFileResult, Error> save_export_file(SaveDialog& dialog, const SaveExportFileRequest& request);

}  // namespace nolvex::commands
