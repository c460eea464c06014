#include "app/run.hpp"

#include <cstdlib>

int main() {
  // The web process then allocates from the C library's heap instead of the web engine's own allocator. That
  // allocator maps fresh pages for each large block and gives them back soon after it is freed, so each copy
  // of a large answer faulted its pages in again; on a virtual machine a fault costs some 15 us, and at
  // 10,000 attempts faults took most of the exam home's load, while the heap keeps freed pages for the next
  // block. What the engine's allocator adds, hardening against hostile pages, does not apply here: the view
  // shows only our own page, and outside text is rendered as text. Set before any thread starts; this process
  // read the switch before main, and keeps its allocator.
  setenv("Malloc", "1", 0);
  nolvex::app::run();
}
