// The core's private folder for sample files handed to the worker.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace nolvex::worker {

// A folder of this process, mode 0700, made inside the system's temporary folder (TMPDIR when set, else
// /tmp) at first use and made again should it vanish. Its canonical path, or the system's message.
std::expected<std::filesystem::path, std::string> private_temp_folder();

}  // namespace nolvex::worker
