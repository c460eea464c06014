// The system's save dialog as the core uses it (saving export files). The window layer implements it and
// registers it in the state registry (std::shared_ptr<SaveDialog>); tests register a scripted one. No page
// command opens it directly.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nolvex::commands {

struct SaveDialogOptions {
  std::string proposed_name;            // the file name offered
  std::string filter_name;              // e.g. "Export"
  std::vector<std::string> extensions;  // without the dot, e.g. {"pdf"}
};

// Where the learner chose to save: a file path, or a URL when the dialog answers with one.
struct SaveDialogChoice {
  enum class Kind { path, url };
  Kind kind = Kind::path;
  std::string value;
};

class SaveDialog {
 public:
  virtual ~SaveDialog() = default;
  // Blocks the calling thread until the learner confirms or cancels (nothing). Called from a thread of the
  // blocking pool, never from the main thread. A dialog with extensions answers a name that ends in one of
  // them (settled_save_name, commands/export_files.hpp), having asked before it names an existing file.
  virtual std::optional<SaveDialogChoice> save(const SaveDialogOptions& options) = 0;
};

}  // namespace nolvex::commands
