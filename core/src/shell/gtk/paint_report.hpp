// Start-up measurements (test builds only): a page script that reports the first contentful paint through a
// script message, and the line written to standard error when it arrives. The measuring script times the
// line; a minimal WebKitGTK window reports the same way for comparison.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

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

// The moment a screen becomes usable: the first element matching the selector (given as a JavaScript string
// literal in place of SELECTOR) that is shown and not disabled, at the frame that draws it. Reports that time
// and the first contentful paint's, both on the page's clock, so the measuring script needs no shared clock.
inline constexpr const char* kReadyReportHandler = "nolvexTestReady";

inline constexpr std::string_view kReadyReportScript = R"JS((() => {
  if (window !== window.top) return;
  const selector = SELECTOR;
  let fcp = null;
  let ready = null;
  const send = () => {
    if (fcp === null || ready === null) return;
    window.webkit.messageHandlers.nolvexTestReady.postMessage(JSON.stringify({ fcp, ready, path: location.pathname }));
  };
  try {
    new PerformanceObserver((list) => {
      const entry = list.getEntries().find((e) => e.name === "first-contentful-paint");
      if (entry && fcp === null) { fcp = entry.startTime; send(); }
    }).observe({ type: "paint", buffered: true });
  } catch {}
  const usable = () => [...document.querySelectorAll(selector)].some((e) => !e.disabled && e.getClientRects().length > 0);
  let watching = true;
  const check = () => {
    if (!watching || !usable()) return;
    watching = false;
    observer.disconnect();
    requestAnimationFrame(() => { ready = performance.now(); send(); });
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { subtree: true, childList: true, attributes: true });
})();)JS";

// The ready script for a selector: the selector is written into it as a JSON string, quotes escaped.
inline std::string ready_report_script(std::string_view selector) {
  std::string literal = "\"";
  for (char c : selector) {
    if (c == '"' || c == '\\') literal += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    literal += c;
  }
  literal += '"';
  std::string script(kReadyReportScript);
  script.replace(script.find("SELECTOR"), 8, literal);
  return script;
}

inline void report_ready(std::string_view json) {
  std::fprintf(stderr, "nolvex:ready %.*s\n", static_cast<int>(json.size()), json.data());
  std::fflush(stderr);
}

inline void report_first_paint() {
  std::fputs("nolvex:first-paint\n", stderr);
  std::fflush(stderr);
}

}  // namespace nolvex::shell
