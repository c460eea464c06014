// The native-dialogs plugin ("dialog"). It answers no page command (the page holds no grant for any); it
// registers the system save dialog (SaveDialog) for the core.
#pragma once

#include "shell/app.hpp"

#include <memory>

namespace nolvex::shell {

std::unique_ptr<Plugin> dialog_plugin();

}  // namespace nolvex::shell
