// Opening the per-user database file: folder, connection, schema migration to SCHEMA_VERSION and the
// built-in word seeding. Every schema step commits on its own, so an interrupted migration resumes from the
// last committed version at the next open.
#pragma once

#include "db/builtin_words.hpp"
#include "db/connection.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nolvex::db {

inline constexpr std::int64_t SCHEMA_VERSION = 15;

struct OpenOptions {
  // The word list the seeding reads.
  std::string_view word_list = BUILTIN_WORDS_JSON;
  // Called after each committed schema step with the version it reached; a text ends the open there
  // (tests use it to stop a migration part-way).
  std::function<std::optional<std::string>(std::int64_t version)> after_step;
};

// Creates the missing folders of the path (owner-only), opens the file (created owner-only when missing),
// switches foreign keys on, migrates and seeds. On failure the connection is closed and the file keeps
// every step committed before the failing one.
Result<Connection> open_database(const std::filesystem::path& path);
Result<Connection> open_database(const std::filesystem::path& path, const OpenOptions& options);

// The version 13 to 14 rebuild of wb_words under the current source CHECK ("varnesk" becomes "nolvex").
Status migrate_builtin_word_source(Connection& conn);

// Creates the folder and every missing ancestor, each new one with mode 0700; existing ones are left as
// they are. The operating system's error text on failure.
Status create_folders(const std::filesystem::path& folder);

}  // namespace nolvex::db
