#include "worker/temp_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace nolvex::worker {

namespace {

std::filesystem::path system_temp_folder() {
  const char* tmpdir = std::getenv("TMPDIR");
  return (tmpdir && *tmpdir) ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

// Still our own private folder: a real folder (not a link), ours, and closed to everyone else.
bool still_private(const std::filesystem::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
}

std::mutex folder_mutex;
std::optional<std::filesystem::path> folder;

// The files in it belong to jobs that have ended by now; an empty folder is not left behind.
void remove_if_empty() {
  std::lock_guard lock(folder_mutex);
  if (folder) ::rmdir(folder->c_str());
}

}  // namespace

std::expected<std::filesystem::path, std::string> private_temp_folder() {
  std::lock_guard lock(folder_mutex);
  if (folder && still_private(*folder)) return *folder;

  std::error_code ec;
  const auto base = std::filesystem::canonical(system_temp_folder(), ec);
  if (ec) return std::unexpected(ec.message());
  // mkdtemp makes a fresh name with mode 0700, so nobody can have put it there first.
  std::string templ = (base / "nolvex-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return std::unexpected(std::string(std::strerror(errno)));
  static const bool cleanup_registered = std::atexit(remove_if_empty) == 0;
  (void)cleanup_registered;
  folder = std::filesystem::path(templ);
  return *folder;
}

}  // namespace nolvex::worker
