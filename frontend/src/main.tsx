import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { applySampleQuery, StyleSample } from "./sample/StyleSample";

// Until the application frame lands, the page shows the style sample.
applySampleQuery();
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <StyleSample />
  </StrictMode>,
);
