#include "shell/message_dialog.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>

namespace nolvex::shell {
namespace {

#if NOLVEX_TEST_HOOKS
struct Recorder {
  std::string file, heading, detail;
};

gboolean close_dialog(gpointer dialog) {
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  return G_SOURCE_REMOVE;
}

// Once the box is on screen: what it says, read back from the box itself, and its size beside the screen's.
void on_mapped(GtkWidget* dialog, gpointer data) {
  auto* r = static_cast<Recorder*>(data);
  gchar* text = nullptr;
  gchar* secondary = nullptr;
  g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(
      gdk_display_get_monitor_at_window(gtk_widget_get_display(dialog), gtk_widget_get_window(dialog)), &screen);
  std::ofstream(r->file, std::ios::app) << (text ? text : "") << '\n' << (secondary ? secondary : "") << '\n'
                                         << "box " << gtk_widget_get_allocated_width(dialog) << 'x'
                                         << gtk_widget_get_allocated_height(dialog) << " on a " << screen.width << 'x'
                                         << screen.height << " screen\n";
  g_free(text);
  g_free(secondary);
  g_idle_add(close_dialog, dialog);
}
#endif

}  // namespace

void show_error_message(const std::string& heading, const std::string& detail) {
  if (!gdk_display_get_default()) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", heading.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  // A long folder name has no place to break a line at: it breaks anywhere, so that the box stays narrower
  // than the screen and its Close button on it.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = labels; l; l = l->next) {
    if (!GTK_IS_LABEL(l->data)) continue;
    gtk_label_set_line_wrap(GTK_LABEL(l->data), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(l->data), PANGO_WRAP_WORD_CHAR);
  }
  g_list_free(labels);
  gtk_window_set_title(GTK_WINDOW(dialog), g_get_application_name());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
#if NOLVEX_TEST_HOOKS
  Recorder recorder;
  if (const char* file = std::getenv("NOLVEX_TEST_MESSAGE_DIALOG"); file && *file) {
    recorder = {file, heading, detail};
    g_signal_connect(dialog, "map", G_CALLBACK(on_mapped), &recorder);
  }
#endif
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace nolvex::shell
