#include "shell/gtk/web_view_care.hpp"

#include "shell/bridge.hpp"
#include "shell/web_page.hpp"

#include <cstdio>
#include <vector>

namespace nolvex::shell {
namespace {

// What a learner edits text with. Everything else the web view offers is a browser's: going back or forward
// and reloading leave the screen the page shows, the inspector and the link, image and media items have no
// place in a desktop program.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return keep_editing_items(menu) ? FALSE : TRUE;
}

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "was ended for using too much memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended on request";
  }
  return "ended";
}

// One per view, as long as the view lives.
struct WebProcessWatch {
  std::string label;
  // The page was loaded again after its web process ended and has not finished loading since.
  bool reloading = false;
};

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* watch = static_cast<WebProcessWatch*>(data);
  const char* why = reason_text(reason);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    std::fprintf(stderr, "[shell] the web process of window %s %s\n", watch->label.c_str(), why);
  } else if (watch->reloading) {
    // Not that page again, which may be what ends it: a notice in a fresh web process, whose button goes back
    // to the page (history keeps its place), instead of the last frame standing still.
    std::fprintf(stderr, "[shell] the web process of window %s %s again before its page had loaded; showing a notice\n",
                 watch->label.c_str(), why);
    webkit_web_view_load_uri(view, page_uri(kStoppedPage).c_str());
  } else {
    std::fprintf(stderr, "[shell] the web process of window %s %s; loading its page again\n", watch->label.c_str(), why);
    watch->reloading = true;
    webkit_web_view_reload(view);
  }
  std::fflush(stderr);
}

void on_load_finished(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<WebProcessWatch*>(data)->reloading = false;
}

void on_page_log(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  if (!is_own_page_uri(*static_cast<const std::string*>(data))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const std::string line = page_log_line(text ? text : "");
  g_free(text);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

bool keep_editing_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> gone;
  // A separator stays only between two kept items.
  WebKitContextMenuItem* pending_separator = nullptr;
  bool kept_any = false;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (pending_separator || !kept_any) gone.push_back(item);
      if (!pending_separator && kept_any) pending_separator = item;
      continue;
    }
    if (!is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      gone.push_back(item);
      continue;
    }
    kept_any = true;
    pending_separator = nullptr;
  }
  if (pending_separator) gone.push_back(pending_separator);
  for (WebKitContextMenuItem* item : gone) webkit_context_menu_remove(menu, item);
  return kept_any;
}

void care_for_web_view(WebKitWebView* view, const std::string& label) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  auto* watch = new WebProcessWatch{label};
  g_object_set_data_full(G_OBJECT(view), "nolvex-web-process-watch", watch,
                         [](gpointer p) { delete static_cast<WebProcessWatch*>(p); });
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), watch);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_finished), watch);
}

void install_page_log(WebKitUserContentManager* ucm, const std::string& committed_uri) {
  g_signal_connect(ucm, (std::string("script-message-received::") + kLogHandlerName).c_str(), G_CALLBACK(on_page_log),
                   const_cast<std::string*>(&committed_uri));
  webkit_user_content_manager_register_script_message_handler(ucm, kLogHandlerName);
}

}  // namespace nolvex::shell
