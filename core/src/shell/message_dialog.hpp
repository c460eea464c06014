// A native message box for what the program must tell the learner when it cannot go on, shown before the
// web view can show anything.
#pragma once

#include <string>

namespace nolvex::shell {

// Shows an error message box (the heading, the detail below it) and waits until it is closed. Does nothing
// without a display. A test-hook build with NOLVEX_TEST_MESSAGE_DIALOG set to a file writes the heading and
// the detail there, one after the other on lines of their own, then "box WxH on a WxH screen", once the box
// is on screen, and then closes it as the learner would.
void show_error_message(const std::string& heading, const std::string& detail);

}  // namespace nolvex::shell
