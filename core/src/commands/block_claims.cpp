#include "commands/block_claims.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

namespace nolvex::commands {
namespace {

std::mutex claims_mutex;
std::set<std::string> claims;  // keys held in this process

// Where the block's byte lies in the lock file: a 64-bit FNV-1a of the attempt and the block, kept clear of
// the top of the offset range.
off_t byte_of(const std::string& attempt_id, std::int64_t block_index) {
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](const std::string& s) {
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  };
  mix(attempt_id);
  mix(std::string(1, '\0') + std::to_string(block_index));
  return static_cast<off_t>(h & 0x3fff'ffff'ffff'ffffull);
}

// An open file description's lock on one byte: it conflicts with every other description, in this process
// too, and goes when the description closes. The open lock file holding it; -1 with `held_elsewhere` set
// when another holder has the byte, or -1 alone when there is no lock file to use.
int lock_byte(const std::string& database_file, off_t byte, bool& held_elsewhere) {
  held_elsewhere = false;
  if (database_file.empty()) return -1;
  const std::string path = database_file + "-blocks.lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A folder that takes no file leaves the claim to this process alone; storing stays compare-and-set.
  if (fd < 0) return -1;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return fd;
  held_elsewhere = errno == EAGAIN || errno == EACCES;
  ::close(fd);
  return -1;
}

}  // namespace

std::optional<BlockClaim> BlockClaim::take(const std::string& database_file, const std::string& attempt_id,
                                           std::int64_t block_index) {
  std::string key = database_file + '\0' + attempt_id + '\0' + std::to_string(block_index);
  std::lock_guard lock(claims_mutex);
  if (claims.contains(key)) return std::nullopt;
  bool held_elsewhere = false;
  const int fd = lock_byte(database_file, byte_of(attempt_id, block_index), held_elsewhere);
  if (held_elsewhere) return std::nullopt;
  claims.insert(key);
  return BlockClaim(std::move(key), fd);
}

BlockClaim::BlockClaim(BlockClaim&& other) noexcept
    : key_(std::exchange(other.key_, std::string())), fd_(std::exchange(other.fd_, -1)) {}

BlockClaim::~BlockClaim() {
  if (key_.empty()) return;
  std::lock_guard lock(claims_mutex);
  if (fd_ >= 0) ::close(fd_);
  claims.erase(key_);
}

}  // namespace nolvex::commands
