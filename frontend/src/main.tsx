import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import "./styles/index.css";
import { applySampleQuery, StyleSample } from "./sample/StyleSample";

// Until the application frame lands, the page shows the style sample.
applySampleQuery();
const root = createRoot(document.getElementById("root")!);
// Rendered while the module script runs rather than in a later task, so the
// web view's first frame already shows the page, not an empty root.
flushSync(() =>
  root.render(
    <StrictMode>
      <StyleSample />
    </StrictMode>,
  ),
);
