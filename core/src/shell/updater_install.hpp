// Putting a verified update package in place: the package is a gzip-compressed tar archive holding exactly
// the two programs "nolvex" and "nolvex-worker" at its top level, as regular files.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace nolvex::shell {

inline constexpr std::string_view kPackageExecutable = "nolvex";
inline constexpr std::string_view kPackageWorker = "nolvex-worker";

struct InstallTarget {
  std::filesystem::path executable;  // the running program's file
  std::filesystem::path worker;      // the worker program beside it
};

// The running program's file and the worker beside it.
std::expected<InstallTarget, std::string> running_install_target();

// Largest program a package may hold.
inline constexpr std::size_t kMaxPackagedProgram = 512u << 20;

// Unpacks both programs beside their targets (written in full and flushed to disk first), then renames
// each over its target, the worker first, so each target is either wholly old or wholly new; when the second
// rename fails the old worker is put back. Any entry that is not one of the two programs as a regular file
// (a link, a folder below the top, a path that climbs out, a second copy) refuses the whole package, and a
// refused or failed install leaves both targets and their folder as they were.
std::expected<void, std::string> install_update_package(std::string_view tar_gz, const InstallTarget& target);

}  // namespace nolvex::shell
