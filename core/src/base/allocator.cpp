#include "base/allocator.hpp"

#include <cstdlib>  // defines __GLIBC__ where it is glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace nolvex {

void tune_allocator() {
#ifdef __GLIBC__
  // By default glibc maps each large block afresh and unmaps it when freed, and gives the heap's free top
  // back to the system once it passes 128 KB (limits it raises only after a large mapped block is freed).
  // A command that builds an answer of a few MB then faults in new pages on every call, which on a virtual
  // machine costs more than building the answer. Blocks up to 64 MB come from the heap instead, and up to
  // 128 MB of free heap top is kept for the next call: the process stays at its busiest call's size rather
  // than shrinking after each, and larger blocks and tops are still given back, so that size stays bounded.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
}

}  // namespace nolvex
