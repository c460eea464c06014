// The system save dialog the shell provides: the interface is the command layer's (commands/save_dialog.hpp),
// so the core's file services reach it without knowing the window.
#pragma once

#include "commands/save_dialog.hpp"

namespace nolvex::shell {

using commands::SaveDialog;
using commands::SaveDialogChoice;
using commands::SaveDialogOptions;

}  // namespace nolvex::shell
