// A claim on writing one block of one adaptive attempt, held for the whole generation, so the same block is
// never written twice at once. Claims on the same block of the same database conflict inside this process
// and, through a lock file beside the database, with any other process that uses the file (the developer
// tool beside a running app). The system drops a process's claims when it ends, however it ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nolvex::commands {

class BlockClaim {
 public:
  // The claim, or none while another holder writes the same block. `database_file` is "" for a database
  // without a file: the claim then holds inside this process only.
  static std::optional<BlockClaim> take(const std::string& database_file, const std::string& attempt_id,
                                        std::int64_t block_index);

  BlockClaim(BlockClaim&& other) noexcept;
  BlockClaim& operator=(BlockClaim&&) = delete;
  BlockClaim(const BlockClaim&) = delete;
  ~BlockClaim();

 private:
  BlockClaim(std::string key, int fd) : key_(std::move(key)), fd_(fd) {}
  std::string key_;  // empty once moved from
  int fd_ = -1;      // the lock file holding the claim's byte, or -1
};

}  // namespace nolvex::commands
