// What the window does for its web view beyond showing the page: a context menu that fits a desktop program,
// a web process that ends is reported and the page loaded again, and the page's own log lines.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace nolvex::shell {

// Keeps only the menu's text-editing items (cut, copy, paste, delete, select all, spelling, input methods,
// emoji), in their order, and the separators between them: navigation (back, forward, stop, reload), the
// inspector, links, images and media go. True when something is left to show.
bool keep_editing_items(WebKitContextMenu* menu);

// Connects the view's context menu to keep_editing_items and its end of the web process to a reload of the
// page (the screen then resumes from what is stored), with the reason on standard error. A page that ends
// again before it has finished loading is not loaded once more: the view shows the notice page instead.
void care_for_web_view(WebKitWebView* view, const std::string& label);

// Writes each text the page logs (window.nolvex.log) to standard error, from the application's own pages
// only: `committed_uri` is the address of the document the view shows.
void install_page_log(WebKitUserContentManager* ucm, const std::string& committed_uri);

}  // namespace nolvex::shell
