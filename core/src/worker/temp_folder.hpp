// The core's private folder for sample files handed to the worker.
#pragma once

#include "worker/error.hpp"

#include <expected>
#include <filesystem>
#include <optional>

namespace nolvex::worker {

// The system's temporary folder (TMPDIR when set, else /tmp), canonical; temp_folder_unresolved when it
// does not resolve.
std::expected<std::filesystem::path, Error> system_temp_folder();

// For writing a sample file: a folder of this process, mode 0700, inside the system's temporary folder,
// made at first use and made again should it vanish. Its canonical path; temp_folder_unresolved, or
// temp_folder_failed with the system's message when it cannot be made.
std::expected<std::filesystem::path, Error> private_temp_folder();

// Removes the folder private_temp_folder made, if nothing is left in it. It is also registered to run at
// exit, which std::_Exit skips: a program that leaves that way calls this first.
void remove_private_temp_folder_if_empty();

// The folder as private_temp_folder last made it, while it is still ours; never makes one, so merely
// checking a path leaves nothing behind.
std::optional<std::filesystem::path> existing_private_temp_folder();

}  // namespace nolvex::worker
