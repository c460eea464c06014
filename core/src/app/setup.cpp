#include "app/setup.hpp"

#include "app/app_context.hpp"
#include "db/database.hpp"
#include "db/legacy.hpp"
#include "db/memo_warm_up.hpp"
#include "db/state.hpp"
#include "shell/paths.hpp"
#include "worker/state.hpp"

#include <pthread.h>

#include <memory>
#include <thread>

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
  auto db = std::make_shared<db::DbState>(std::move(*conn));
  app.state().manage(db);
  // The exam home's first visit then answers from what the connection keeps; the state lives for the run.
  std::thread warm([db] { db::warm_document_memo(*db); });
  pthread_setname_np(warm.native_handle(), "warm-up");
  warm.detach();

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
