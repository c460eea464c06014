#pragma once

#include <cstddef>
#include <cstdint>

namespace nolvex::fuzz {

inline constexpr std::size_t kCoverageMapSize = 1 << 16;
extern std::uint8_t coverage_map[kCoverageMapSize];
// Blocks count only while the target runs, so the driver's own paths never look like progress.
extern bool coverage_recording;
extern thread_local std::uintptr_t previous_block;

}  // namespace nolvex::fuzz
