// The coverage the driver follows: every basic block of the code built with -fsanitize-coverage=trace-pc
// calls __sanitizer_cov_trace_pc, which counts the edge from the previous block in a small map, AFL style.
// This file itself is built without the hook.
#include "coverage.hpp"

namespace nolvex::fuzz {

std::uint8_t coverage_map[kCoverageMapSize];
bool coverage_recording = false;
thread_local std::uintptr_t previous_block = 0;

}  // namespace nolvex::fuzz

extern "C" void __sanitizer_cov_trace_pc() {
  using namespace nolvex::fuzz;
  if (!coverage_recording) return;
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  pc ^= pc >> 17;
  pc *= 0x9E3779B97F4A7C15ull;
  const std::uintptr_t block = (pc >> 40) & (kCoverageMapSize - 1);
  std::uint8_t& counter = coverage_map[block ^ previous_block];
  counter = static_cast<std::uint8_t>(counter + 1 == 0 ? 255 : counter + 1);  // saturating
  previous_block = block >> 1;
}
