// Start-up measurements (test builds only): a page script that reports the first contentful paint through a
// script message, and the line written to standard error when it arrives. The measuring script times the
// line; a minimal WebKitGTK window reports the same way for comparison.
#pragma once

#include <cstdio>

namespace nolvex::shell {

inline constexpr const char* kPaintReportHandler = "nolvexTestPaint";

inline constexpr const char* kPaintReportScript = R"JS((() => {
  if (window !== window.top) return;
  let sent = false;
  const report = () => {
    if (sent) return;
    sent = true;
    window.webkit.messageHandlers.nolvexTestPaint.postMessage(location.href);
  };
  try {
    new PerformanceObserver((list) => {
      if (list.getEntries().some((e) => e.name === "first-contentful-paint")) report();
    }).observe({ type: "paint", buffered: true });
  } catch {
    addEventListener("DOMContentLoaded", () => requestAnimationFrame(() => requestAnimationFrame(report)));
  }
})();)JS";

inline void report_first_paint() {
  std::fputs("nolvex:first-paint\n", stderr);
  std::fflush(stderr);
}

}  // namespace nolvex::shell
