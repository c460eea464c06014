/*
 * Copies a database file to a new path by way of a temporary file, so that the new path gets the
 * whole copy or nothing. The entry point checks both paths and creates the folders; the copy then
 * writes, flushes, closes and renames, in that order. A small owner class closes the descriptors
 * on early returns.
 */
#include "db/legacy.hpp"

#include "db/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace nolvex::db {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  // Forgets the descriptor whatever the outcome, so the destructor does not close it again; a
  // repeated call returns 0.
  int close() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status copy_bytes(int from, int to) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    if (n == 0) return {};
    // write may take fewer bytes than offered, so the remainder is offered again.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error(errno));
      }
      done += w;
    }
  }
}

Status copy_atomically(const std::filesystem::path& legacy_path,
                                                 const std::filesystem::path& new_path) {
  Fd from(::open(legacy_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.get() < 0) return std::unexpected(io_error(errno));

  std::string temp = new_path.string() + ".copy-XXXXXX";
  // mkostemp fills in the X characters in place, so temp names the real file from here on.
  Fd to(::mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (to.get() < 0) return std::unexpected(io_error(errno));

  // Takes the error number as an argument, because close and unlink may overwrite errno.
  auto discard = [&](int err) -> Status {
    to.close();
    ::unlink(temp.c_str());
    return std::unexpected(io_error(err));
  };
  if (auto r = copy_bytes(from.get(), to.get()); !r) {
    to.close();
    ::unlink(temp.c_str());
    return r;
  }
  if (::fsync(to.get()) != 0) return discard(errno);
  // Closing can still report a failed write, so it is checked before the rename.
  if (to.close() != 0) return discard(errno);
  if (::rename(temp.c_str(), new_path.c_str()) != 0) return discard(errno);

  // The rename itself reaches the disk with the folder.
  const auto folder = new_path.has_parent_path() ? new_path.parent_path() : std::filesystem::path(".");
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

}  // namespace

Status migrate_legacy_database(const std::filesystem::path& new_path,
                                                         const std::filesystem::path& legacy_path) {
  struct stat st {};
  if (::stat(new_path.c_str(), &st) == 0) return {};
  if (::stat(legacy_path.c_str(), &st) != 0) return {};
  if (new_path.has_parent_path()) {
    if (auto r = create_folders(new_path.parent_path()); !r) return r;
  }
  return copy_atomically(legacy_path, new_path);
}

}  // namespace nolvex::db
