#include "worker/temp_folder.hpp"

#include "base/os_error.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace nolvex::worker {

namespace {

// Still our own private folder: a real folder (not a link), ours, and closed to everyone else.
bool still_private(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

std::mutex folder_mutex;
std::optional<std::filesystem::path> folder;

}  // namespace

// At exit the files in it belong to jobs that have ended; an empty folder is not left behind.
void remove_private_temp_folder_if_empty() {
  std::lock_guard lock(folder_mutex);
  if (folder) ::rmdir(folder->c_str());
}

std::expected<std::filesystem::path, Error> system_temp_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::error_code ec;
  auto resolved = std::filesystem::canonical((tmpdir && *tmpdir) ? tmpdir : "/tmp", ec);
  if (ec) return std::unexpected(Error(ErrorCode::temp_folder_unresolved));
  return resolved;
}

std::expected<std::filesystem::path, Error> private_temp_folder() {
  std::lock_guard lock(folder_mutex);
  if (folder && still_private(*folder)) return *folder;

  const auto base = system_temp_folder();
  if (!base) return std::unexpected(base.error());
  // mkdtemp makes a fresh name with mode 0700, so nobody can have put it there first.
  std::string templ = (*base / "nolvex-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr)
    return std::unexpected(Error(ErrorCode::temp_folder_failed, os_error_text(errno)));
  static const bool cleanup_registered = std::atexit(remove_private_temp_folder_if_empty) == 0;
  (void)cleanup_registered;
  folder = std::filesystem::path(templ);
  return *folder;
}

std::optional<std::filesystem::path> existing_private_temp_folder() {
  std::lock_guard lock(folder_mutex);
  if (folder && still_private(*folder)) return folder;
  return std::nullopt;
}

}  // namespace nolvex::worker
