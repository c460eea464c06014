// The system's save dialog as the core uses it (the saving of export files). The window layer registers one
// in the state registry (std::shared_ptr<SaveDialog>); tests register a scripted one. No page command opens
// it: the page holds no grant for any dialog command.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nolvex::shell {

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
  // Blocks the calling thread until the learner confirms (the choice) or cancels (nothing). Called from a
  // thread of the blocking pool, never from the main thread.
  virtual std::optional<SaveDialogChoice> save(const SaveDialogOptions& options) = 0;
};

}  // namespace nolvex::shell
