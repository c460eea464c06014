// The system save dialog: a GTK file chooser shown on the main thread for a caller on another thread.
#include "commands/export_files.hpp"
#include "shell/dialog.hpp"
#include "shell/save_dialog.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <thread>

namespace nolvex::shell {
namespace {

using Answer = std::optional<SaveDialogChoice>;

GtkWindow* active_toplevel() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL) found = w;
  }
  g_list_free(all);
  return found;
}

GtkFileChooserNative* make_chooser(const SaveDialogOptions& options, const std::string& folder = {}) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Save", active_toplevel(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  if (!folder.empty()) gtk_file_chooser_set_current_folder(fc, folder.c_str());
  gtk_file_chooser_set_current_name(fc, options.proposed_name.c_str());
  if (!options.extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, options.filter_name.c_str());
    for (const auto& ext : options.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(fc, filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  return chooser;
}

Answer choice_of(GtkFileChooserNative* chooser, gint response) {
  if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  if (gchar* path = gtk_file_chooser_get_filename(fc)) {
    SaveDialogChoice c{SaveDialogChoice::Kind::path, path};
    g_free(path);
    return c;
  }
  if (gchar* uri = gtk_file_chooser_get_uri(fc)) {
    SaveDialogChoice c{SaveDialogChoice::Kind::url, uri};
    g_free(uri);
    return c;
  }
  return std::nullopt;
}

// The chooser filters by the format's extension but takes any name typed: a name without that extension
// gets it here, and only here, so the learner is asked about the very file that will be replaced.
struct Settled {
  Answer answer;
  bool ask_first = false;  // the settled name differs from the typed one and names an existing file
};

Settled settle(Answer choice, const SaveDialogOptions& options) {
  if (!choice || choice->kind != SaveDialogChoice::Kind::path || options.extensions.empty()) return {choice};
  const std::filesystem::path typed(choice->value);
  const std::string name = typed.filename().string();
  const std::string settled = commands::settled_save_name(name, options.extensions.front());
  if (name.empty() || settled == name) return {choice};
  const std::filesystem::path target = typed.parent_path() / settled;
  std::error_code ec;
  const bool exists = std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found;
  return {SaveDialogChoice{SaveDialogChoice::Kind::path, target.string()}, exists};
}

GtkWidget* replace_question(const std::filesystem::path& target) {
  GtkWidget* ask = gtk_message_dialog_new(active_toplevel(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                          "A file named \u201c%s\u201d already exists. Do you want to replace it?",
                                          target.filename().c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(ask), "It is in \u201c%s\u201d.",
                                           target.parent_path().c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(ask), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(ask), GTK_RESPONSE_CANCEL);
  return ask;
}

// One save from the pool: the chooser, and the question when the settled name is taken, each answering by
// its response signal, until the learner cancels or settles on a name that is new or agreed to be replaced.
struct Pending {
  SaveDialogOptions options;
  std::string folder;  // where the chooser opens again after a declined replacement
  std::filesystem::path target;
  std::promise<Answer> answer;
};

void show_chooser(Pending* pending);

void on_question_response(GtkDialog* ask, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  gtk_widget_destroy(GTK_WIDGET(ask));
  if (response == GTK_RESPONSE_ACCEPT) {
    pending->answer.set_value(SaveDialogChoice{SaveDialogChoice::Kind::path, pending->target.string()});
    delete pending;
    return;
  }
  // Back to the chooser in the same folder, with the name it would have written.
  pending->folder = pending->target.parent_path().string();
  pending->options.proposed_name = pending->target.filename().string();
  show_chooser(pending);
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  Settled s = settle(choice_of(GTK_FILE_CHOOSER_NATIVE(dialog), response), pending->options);
  g_object_unref(dialog);
  if (!s.ask_first) {
    pending->answer.set_value(std::move(s.answer));
    delete pending;
    return;
  }
  pending->target = s.answer->value;
  GtkWidget* ask = replace_question(pending->target);
  g_signal_connect(ask, "response", G_CALLBACK(on_question_response), pending);
  gtk_widget_show(ask);
}

void show_chooser(Pending* pending) {
  GtkFileChooserNative* chooser = make_chooser(pending->options, pending->folder);
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The same on the main thread itself, in nested loops.
Answer run_chooser(SaveDialogOptions options) {
  std::string folder;
  for (;;) {
    GtkFileChooserNative* chooser = make_chooser(options, folder);
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    Settled s = settle(choice_of(chooser, response), options);
    g_object_unref(chooser);
    if (!s.ask_first) return s.answer;
    const std::filesystem::path target(s.answer->value);
    GtkWidget* ask = replace_question(target);
    const gint replace = gtk_dialog_run(GTK_DIALOG(ask));
    gtk_widget_destroy(ask);
    if (replace == GTK_RESPONSE_ACCEPT) return s.answer;
    folder = target.parent_path().string();
    options.proposed_name = target.filename().string();
  }
}

class GtkSaveDialog final : public SaveDialog {
 public:
  GtkSaveDialog(App& app, std::thread::id main) : app_(app), main_(main) {}

  Answer save(const SaveDialogOptions& options) override {
    // Not the intended use, but the nested loops keep it from deadlocking.
    if (std::this_thread::get_id() == main_) return run_chooser(options);
    Host* host = app_.host();
    if (!host) return std::nullopt;
    auto* pending = new Pending{options, {}, {}, {}};
    auto answer = pending->answer.get_future();
    host->post([pending] { show_chooser(pending); });
    return answer.get();
  }

 private:
  App& app_;
  std::thread::id main_;
};

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  void initialize(App& app) override {
    app.state().manage<SaveDialog>(std::make_shared<GtkSaveDialog>(app, std::this_thread::get_id()));
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace nolvex::shell
