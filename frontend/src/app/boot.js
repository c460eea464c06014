// Runs before the app's script: gives the first frame the stored theme, language and text size, then
// loads the app once that frame is painted. The app's script takes tens of milliseconds to evaluate and
// the web view would otherwise paint nothing until it had run. Reads only; the app's preference store
// still migrates and writes the record.
(function () {
  var root = document.documentElement;
  var kept = {};
  try {
    var text = localStorage.getItem("nolvex.app") || localStorage.getItem("varnesk.app");
    var record = text ? JSON.parse(text) : null;
    if (record && record.state) {
      kept = record.state;
      // A record of another version starts again at the medium text size.
      if (record.version !== 1) kept.textSize = "medium";
    }
  } catch {
    // No storage or a damaged record: the defaults below.
  }
  var one = function (value, allowed, fallback) {
    return allowed.indexOf(value) >= 0 ? value : fallback;
  };
  var theme = one(kept.theme, ["light", "dark", "system"], "system");
  if (theme === "system")
    theme = window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  var language = one(kept.language, ["en", "he"], "en");
  root.setAttribute("data-theme", theme);
  root.setAttribute("data-text-size", one(kept.textSize, ["small", "medium", "large"], "medium"));
  root.lang = language;
  root.dir = language === "he" ? "rtl" : "ltr";

  var main = document.currentScript.getAttribute("data-main");
  var loaded = false;
  var load = function () {
    if (loaded) return;
    loaded = true;
    var script = document.createElement("script");
    script.type = "module";
    script.crossOrigin = "";
    script.src = main;
    document.head.appendChild(script);
  };
  requestAnimationFrame(function () {
    setTimeout(load, 0);
  });
  // A window that starts hidden gets no frames until it is shown; the app starts anyway.
  setTimeout(load, 250);
})();
