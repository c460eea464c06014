#include "app/setup.hpp"

#include "app/app_context.hpp"
#include "db/database.hpp"
#include "db/legacy.hpp"
#include "db/state.hpp"
#include "shell/paths.hpp"
#include "worker/state.hpp"

#include <memory>

namespace nolvex::app {

std::optional<std::filesystem::path> legacy_database_path(const std::filesystem::path& app_data_dir) {
  if (!app_data_dir.has_relative_path()) return std::nullopt;
  return app_data_dir.parent_path() / kLegacyIdentifier / kLegacyDatabaseFileName;
}

std::expected<void, SetupFailure> set_up_app(shell::App& app) {
  auto resolver = app.state().try_get<shell::PathResolver>();
  if (!resolver) return std::unexpected(SetupFailure{"state not managed: nolvex::shell::PathResolver", std::nullopt});

  auto dir = resolver->app_data_dir();
  if (!dir) return std::unexpected(SetupFailure{dir.error(), std::nullopt});
  const auto legacy = legacy_database_path(*dir);
  const auto path = *dir / kDatabaseFileName;

  if (legacy)
    if (auto copied = db::migrate_legacy_database(path, *legacy); !copied)
      return std::unexpected(SetupFailure{copied.error().text, path});

  auto conn = db::open_database(path);
  if (!conn) return std::unexpected(SetupFailure{conn.error().text, path});
  app.state().manage(std::make_shared<db::DbState>(std::move(*conn)));

  // WorkerState holds mutexes, so it is built in place; the worker program itself starts with the first job.
  app.state().manage(std::shared_ptr<worker::WorkerState>(new worker::WorkerState(worker::WorkerState::new_default())));
  return {};
}

std::expected<void, std::string> setup_app(shell::App& app) {
  auto done = set_up_app(app);
  if (!done) return std::unexpected(std::move(done.error().text));
  return {};
}

}  // namespace nolvex::app
