#include "base/allocator.hpp"

#include <cstdlib>  // defines __GLIBC__ where it is glibc

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace nolvex {

void tune_allocator() {
#ifdef __GLIBC__
  // A command's answer is built in a few large blocks (a listing of saved exams is several MB of text) that
  // glibc by default maps afresh for each call and gives back at its end, along with the freed top of the
  // heap: every call then faults in new pages, which costs more than writing the answer. Blocks up to 64 MB
  // come from the heap instead, and up to 128 MB of free heap top is kept for the next call. Larger blocks are
  // still mapped and returned at once, and a heap whose free top grows past the limit is still trimmed, so
  // what the process holds beyond its live data stays bounded.
  mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
}

}  // namespace nolvex
