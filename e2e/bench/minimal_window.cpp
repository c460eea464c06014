// The baseline of the start-up measurement: a minimal WebKitGTK window of the same size that shows one static
// page (the HTML file named by the first argument, or a built-in one) and reports its first paint exactly as
// nolvex does in test builds.
#include "shell/gtk/paint_report.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Baseline</title></head>"
    "<body><h1>One static page</h1><p>Nothing else is loaded.</p></body></html>";

void on_paint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) { nolvex::shell::report_first_paint(); }

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1160, 780);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, (std::string("script-message-received::") + nolvex::shell::kPaintReportHandler).c_str(),
                   G_CALLBACK(on_paint), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, nolvex::shell::kPaintReportHandler);
  WebKitUserScript* script =
      webkit_user_script_new(nolvex::shell::kPaintReportScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gchar* page = nullptr;
  if (argc > 1 && !g_file_get_contents(argv[1], &page, nullptr, nullptr)) return 1;
  webkit_web_view_load_html(view, page ? page : kPage, "http://localhost/");
  g_free(page);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
