// The web view's context menu, as the window lets it show: the web view's own menus built from its stock
// actions, with no window on screen.
#include "shell/bridge.hpp"
#include "shell/gtk/web_view_care.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nolvex::shell::keep_editing_items;

// Stands for a separator in the tables below: menu_of turns it into a separator item and
// actions_of turns such an item back into it, so a whole menu compares as a plain vector.
constexpr auto kSeparator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// Returns a new menu that the caller owns and has to release with g_object_unref.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : actions)
    webkit_context_menu_append(menu, action == kSeparator ? webkit_context_menu_item_new_separator()
                                                          : webkit_context_menu_item_new_from_stock_action(action));
  return menu;
}

std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    out.push_back(webkit_context_menu_item_is_separator(item) ? kSeparator
                                                              : webkit_context_menu_item_get_stock_action(item));
  }
  return out;
}

TEST(ShellContextMenu, OnlyTheEditingItemsOfTheWebViewsMenusStay) {
  struct Case {
    const char* where;
    std::vector<WebKitContextMenuAction> offered;
    std::vector<WebKitContextMenuAction> kept;
  };
  // Beyond which actions stay, the rows fix where separators may stand. In the selection row both
  // go, having nothing kept behind them; in the link row two would be left in front of COPY and go
  // as well; in the misspelt word row only the last of five goes, because INSPECT_ELEMENT behind
  // it is dropped.
  const Case cases[] = {
      {"the page",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"a selection",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"a field with a misspelt word",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE}},
      {"a link and an image",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, kSeparator,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, kSeparator, WEBKIT_CONTEXT_MENU_ACTION_COPY},
       {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
      {"media",
       {WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_MUTE,
        WEBKIT_CONTEXT_MENU_ACTION_TOGGLE_MEDIA_CONTROLS, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN},
       {}},
  };
  for (const auto& c : cases) {
    WebKitContextMenu* menu = menu_of(c.offered);
    // The menu is edited in place, and the return value tells whether anything is left to show:
    // false for the page and for media.
    EXPECT_EQ(keep_editing_items(menu), !c.kept.empty()) << c.where;
    EXPECT_EQ(actions_of(menu), c.kept) << c.where;
    g_object_unref(menu);
  }
}

TEST(ShellPageLog, ALoggedTextIsOneLineOfBoundedLength) {
  using nolvex::shell::page_log_line;
  // A line feed becomes ` | `, and the carriage return before one leaves nothing of its own. The
  // tab turns into one space, while the four spaces of indentation stay.
  EXPECT_EQ(page_log_line("screen failed: boom\n    at Take (app.js:1:2)\r\n\tat x"),
            "[page] screen failed: boom |     at Take (app.js:1:2) |  at x");
  // The length of 8 is passed because the text holds a NUL, at which the constructor would
  // otherwise stop. NUL and escape each become a space; the printable rest of the sequence, `[2J`,
  // stays.
  EXPECT_EQ(page_log_line(std::string("a\0b\x1b[2Jc", 8)), "[page] a b [2Jc");
  // Cut where a character starts, never inside one.
  const std::string rest(6000, 'x');
  const std::string cut = page_log_line(std::string(3992, 'a') + "\xd7\xa9" + rest);
  // The prefix `[page] ` takes 7 bytes and the letters 3992, so the two-byte character fills bytes
  // 3999 and 4000, counted from zero. The line ends right after it, 7 + 3992 + 2 = 4001, with none
  // of the 6000 letters behind it.
  EXPECT_EQ(cut.size(), 4001u);
  EXPECT_EQ(cut.substr(cut.size() - 2), "\xd7\xa9");
}

}  // namespace
