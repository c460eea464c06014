#include "app/run.hpp"
#include "shell/web_page.hpp"

#include <cstdlib>

int main() {
  // WebKit's heap switch puts the web process on the C library's heap. WebKit's own allocator maps fresh
  // pages for each large block and soon gives them back, so every copy of a large answer faulted its pages in
  // again (on a virtual machine, most of the exam home's load at 10,000 attempts); the heap keeps freed pages.
  // Its hardening against hostile pages is not needed here: the view shows only our own page, and outside text
  // is rendered as text. This process read the switch before main and keeps its allocator.
  setenv(nolvex::shell::kWebHeapSwitch, "1", 0);
  nolvex::app::run();
}
