// The system save dialog: a GTK file chooser shown on the main thread for a caller on another thread.
#include "shell/dialog.hpp"
#include "shell/save_dialog.hpp"

#include <gtk/gtk.h>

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

GtkFileChooserNative* make_chooser(const SaveDialogOptions& options) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Save", active_toplevel(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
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

struct Pending {
  SaveDialogOptions options;
  std::promise<Answer> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->answer.set_value(choice_of(GTK_FILE_CHOOSER_NATIVE(dialog), response));
  delete pending;
  g_object_unref(dialog);
}

class GtkSaveDialog final : public SaveDialog {
 public:
  GtkSaveDialog(App& app, std::thread::id main) : app_(app), main_(main) {}

  Answer save(const SaveDialogOptions& options) override {
    if (std::this_thread::get_id() == main_) {
      // Not the intended use; a nested loop keeps it from deadlocking.
      GtkFileChooserNative* chooser = make_chooser(options);
      gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
      Answer a = choice_of(chooser, response);
      g_object_unref(chooser);
      return a;
    }
    Host* host = app_.host();
    if (!host) return std::nullopt;
    auto* pending = new Pending{options, {}};
    auto answer = pending->answer.get_future();
    host->post([pending] {
      GtkFileChooserNative* chooser = make_chooser(pending->options);
      g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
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
