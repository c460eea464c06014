/*
 * Unpacks a gzip-compressed tar held in memory into two temporary files and renames them over the
 * installed worker and executable. install_update_package calls unpack, which walks the archive
 * with libarchive and writes each accepted entry through a StagedFile; the targets are not touched
 * until both files are complete. A StagedFile owns its temporary file, so an early error return
 * drops whatever was staged by then. The rollback relies on the worker being renamed before the
 * executable.
 */
#include "shell/updater_install.hpp"

#include "base/os_error.hpp"
#include "shell/process.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

namespace nolvex::shell {
namespace {

namespace fs = std::filesystem;

// errno is read as the call is made, so this belongs directly after the failed call; pass error
// when something else, such as close, runs in between.
std::string os_failure(const std::string& what, const fs::path& path, int error = errno) {
  return what + " " + path.string() + ": " + os_error_text(error);
}

// A file being written beside its target; removed unless it was renamed into place.
class StagedFile {
 public:
  // The temporary file shares the target's folder because rename cannot cross file systems. For a
  // target /opt/app/nolvex the template is /opt/app/.nolvex.update-XXXXXX, whose last six
  // characters mkostemp replaces inside name itself.
  static std::expected<StagedFile, std::string> create(const fs::path& target) {
    std::string name = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_failure("cannot write beside", target));
    return StagedFile(fd, name);
  }
  // The source is left without a descriptor and marked as placed, so its destructor neither closes
  // nor deletes what the new object now owns.
  StagedFile(StagedFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)), placed_(o.placed_) {
    o.fd_ = -1;
    o.placed_ = true;
  }
  StagedFile(const StagedFile&) = delete;
  ~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_) ::unlink(path_.c_str());
  }

  std::expected<void, std::string> write(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
      // interrupted by a signal is tried again.
      ssize_t n = ::write(fd_, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(os_failure("cannot write", path_));
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }

  // Executable by everyone, as the programs it replaces, and on disk before it is renamed into place.
  std::expected<void, std::string> finish() {
    if (::fchmod(fd_, 0755) != 0) return std::unexpected(os_failure("cannot make executable", path_));
    if (::fsync(fd_) != 0) return std::unexpected(os_failure("cannot flush", path_));
    int fd = fd_;
    // Given up before close, so the destructor cannot close the same number a second time, even
    // when close reports an error.
    fd_ = -1;
    if (::close(fd) != 0) return std::unexpected(os_failure("cannot close", path_));
    return {};
  }

  const fs::path& path() const { return path_; }
  void placed() { placed_ = true; }

 private:
  StagedFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  fs::path path_;
  bool placed_ = false;
};

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The name of an entry, without one leading "./"; "" for the top folder itself.
std::string entry_name(const char* raw) {
  // "./nolvex" and "nolvex" both give "nolvex", and "./" gives "". Other paths keep their folders,
  // so "../nolvex" or "bin/nolvex" matches neither program in unpack.
  std::string_view name = raw ? raw : "";
  if (name.starts_with("./")) name.remove_prefix(2);
  if (name == ".") name = "";
  if (name.ends_with('/')) name.remove_suffix(1);
  return std::string(name);
}

std::string read_failure(archive* a) {
  const char* why = archive_error_string(a);
  return "the update package cannot be read: " + std::string(why ? why : "damaged");
}

std::expected<void, std::string> copy_entry(archive* a, StagedFile& out, const std::string& name) {
  // Both the size so far and the offset expected next: after a first block of 4096 bytes, one at
  // offset 8192 is refused.
  std::size_t total = 0;
  for (;;) {
    const void* block;
    size_t size;
    la_int64_t offset;
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return std::unexpected(read_failure(a));
    // Sparse entries would leave holes: each block must follow the last.
    if (offset != static_cast<la_int64_t>(total))
      return std::unexpected("the update package holds " + name + " in an unsupported form");
    total += size;
    if (total > kMaxPackagedProgram) return std::unexpected("the update package's " + name + " is too large");
    if (auto w = out.write(block, size); !w) return w;
  }
  return {};
}

// An empty slot means the program has not been met yet; unpack uses this to notice both a second
// copy and a missing one.
struct Staged {
  std::optional<StagedFile> executable, worker;
};

std::expected<Staged, std::string> unpack(std::string_view tar_gz, const InstallTarget& target) {
  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  if (!a) return std::unexpected(std::string("cannot read the update package"));
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), tar_gz.data(), tar_gz.size()) != ARCHIVE_OK)
    return std::unexpected(std::string("the update package is not a gzip-compressed tar archive"));
  // libarchive also opens a tar that is not compressed, so the filter it found is checked
  // separately.
  if (archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP)
    return std::unexpected(std::string("the update package is not a gzip-compressed tar archive"));

  Staged staged;
  archive_entry* entry;
  for (;;) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return std::unexpected(read_failure(a.get()));
    const std::string name = entry_name(archive_entry_pathname(entry));
    const auto type = archive_entry_filetype(entry);
    if (name.empty() && type == AE_IFDIR) continue;
    const bool program = name == kPackageExecutable || name == kPackageWorker;
    if (!program) return std::unexpected("the update package holds an unexpected entry: " + name);
    // Links are asked about separately, as libarchive reports a hard link through its link name
    // rather than through the file type.
    if (type != AE_IFREG || archive_entry_hardlink(entry) || archive_entry_symlink(entry))
      return std::unexpected("the update package's " + name + " is not a regular file");
    auto& slot = name == kPackageExecutable ? staged.executable : staged.worker;
    if (slot) return std::unexpected("the update package holds " + name + " twice");
    auto file = StagedFile::create(name == kPackageExecutable ? target.executable : target.worker);
    if (!file) return std::unexpected(file.error());
    slot.emplace(std::move(*file));
    if (auto copied = copy_entry(a.get(), *slot, name); !copied) return std::unexpected(copied.error());
    if (auto done = slot->finish(); !done) return std::unexpected(done.error());
  }
  if (!staged.executable) return std::unexpected("the update package lacks " + std::string(kPackageExecutable));
  if (!staged.worker) return std::unexpected("the update package lacks " + std::string(kPackageWorker));
  return staged;
}

// A rename changes the folder, not the file, so flushing the file alone does not make the new name
// last through a power cut. errno is saved because close may overwrite it.
std::expected<void, std::string> sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_failure("cannot open", folder));
  const int r = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (r != 0) return std::unexpected(os_failure("cannot flush", folder, error));
  return {};
}

}  // namespace

std::expected<InstallTarget, std::string> running_install_target() {
  auto launch = current_launch_command();
  if (!launch) return std::unexpected(launch.error());
  fs::path executable = launch->program;
  return InstallTarget{executable, executable.parent_path() / kPackageWorker};
}

std::expected<void, std::string> install_update_package(std::string_view tar_gz, const InstallTarget& target) {
  auto staged = unpack(tar_gz, target);
  if (!staged) return std::unexpected(staged.error());
  StagedFile& executable = *staged->executable;
  StagedFile& worker = *staged->worker;

  // The old worker keeps a second name until the program is in place, so a failure can put it back.
  std::optional<fs::path> previous_worker;
  if (::access(target.worker.c_str(), F_OK) == 0) {
    // Built from the staged file's unique name, so it is unlikely to exist already; link would
    // fail if it did. The hard link keeps the old contents reachable after the rename, while the
    // target's own name stays present throughout.
    fs::path keep = worker.path().string() + ".previous";
    if (::link(target.worker.c_str(), keep.c_str()) != 0)
      return std::unexpected(os_failure("cannot keep", target.worker));
    previous_worker = keep;
  }
  auto drop_previous = [&] {
    if (previous_worker) ::unlink(previous_worker->c_str());
  };

  if (::rename(worker.path().c_str(), target.worker.c_str()) != 0) {
    // The message is made first because the unlink in drop_previous may change errno.
    std::string why = os_failure("cannot replace", target.worker);
    drop_previous();
    return std::unexpected(why);
  }
  worker.placed();
  if (::rename(executable.path().c_str(), target.executable.c_str()) != 0) {
    std::string why = os_failure("cannot replace", target.executable);
    // Renaming the kept name back over the target restores the old worker and uses up the extra
    // name, so drop_previous is not called here. Without an earlier worker the new one is deleted
    // instead.
    if (previous_worker) {
      ::rename(previous_worker->c_str(), target.worker.c_str());
    } else {
      ::unlink(target.worker.c_str());
    }
    return std::unexpected(why);
  }
  executable.placed();
  drop_previous();
  return sync_folder(target.executable.parent_path());
}

}  // namespace nolvex::shell
