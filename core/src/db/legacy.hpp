// The one-time copy of the earlier product's database file into the new place.
#pragma once

#include "db/error.hpp"

#include <expected>
#include <filesystem>
#include <string>

namespace nolvex::db {

// Does nothing when anything is at new_path or nothing is at legacy_path. Otherwise creates the missing
// folders of new_path (owner-only) and copies the legacy file's bytes there atomically: into a temporary
// file beside new_path (owner-only), flushed to disk, then renamed. A failed or interrupted copy leaves no
// file at new_path. The legacy file stays where it is. The operating system's error text on failure.
Status migrate_legacy_database(const std::filesystem::path& new_path,
                                                         const std::filesystem::path& legacy_path);

}  // namespace nolvex::db
