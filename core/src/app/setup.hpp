// The setup hook: the per-user database and the worker state, registered before the page's first command.
#pragma once

#include "shell/app.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace nolvex::app {

inline constexpr const char* kDatabaseFileName = "nolvex.sqlite3";
inline constexpr const char* kLegacyDatabaseFileName = "varnesk.sqlite3";

// The earlier product's database: the sibling folder of the application-data folder named by the earlier
// identifier. Nothing when the folder has no parent (it is a root, or empty).
std::optional<std::filesystem::path> legacy_database_path(const std::filesystem::path& app_data_dir);

struct SetupFailure {
  std::string text;
  std::optional<std::filesystem::path> database;  // the database file, once its place is known
};

// Resolves the application-data folder, copies the earlier product's database in once, opens (creates,
// migrates, seeds) the database and registers DbState, then registers WorkerState without starting the
// worker. The first failure ends the hook with its text and registers nothing more.
std::expected<void, SetupFailure> set_up_app(shell::App& app);

// The same, as the framework's setup hook takes it: the failure's text alone.
std::expected<void, std::string> setup_app(shell::App& app);

}  // namespace nolvex::app
