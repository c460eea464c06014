import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import { applySheetsAt } from "../styles/sheetsAtWidth";

// The desktop window stops at 1024 x 700, so the narrow layouts of these screens never show in it; their
// cascade is read here, at each width as a window that wide applies the sheets.
const SHEETS = ["./dashboard.css", "./take.css", "./results.css", "../foundation/speech/speech.css"].map((file) =>
  readFileSync(new URL(file, import.meta.url), "utf8"),
);

function styleAt(width: number, markup: string, selector: string): CSSStyleDeclaration {
  applySheetsAt(SHEETS, width);
  document.body.innerHTML = markup;
  return getComputedStyle(document.querySelector(selector)!);
}

afterEach(() => {
  document.head.innerHTML = "";
  document.body.innerHTML = "";
});

const PROGRESS = `<div class="local-progress-single"></div><div class="local-progress-detail-grid"></div>
  <div class="local-progress-score-strip"><div class="local-progress-delta"></div></div>`;
const READ_ALOUD = `<div class="answer-choice-row"><button class="speech-control"><span class="speech-control-icon"></span>
  <span class="speech-control-label">Read aloud</span></button></div>
  <p><button class="speech-control" id="plain"><span class="speech-control-icon"></span></button></p>`;
const FOOTER = `<div class="screen take-exam"><main class="take-main">
  <section class="builder-panel take-question-panel with-passage"></section>
  <nav class="exam-top-bar"><div class="exam-progress"><button class="exam-progress-jump">
    <span class="exam-progress-count">2 / 5</span><span class="exam-progress-list-label">Question list</span></button></div></nav>
  <div class="question-jump-grid"></div></main></div>`;
const RESULTS = `<main class="review-workspace results-workspace"><div class="review-page-stepper"></div>
  <div class="review-pagination"></div><p class="results-score-line"><span class="results-elapsed-inline"></span></p></main>`;

describe("the narrow layouts of the exam screens", () => {
  it.each<[number, string, string, string, string]>([
    // The progress panel goes to one column at 800px, its change figure on a row of its own.
    [801, ".local-progress-single", "grid-template-columns", "1fr 0.85fr", PROGRESS],
    [800, ".local-progress-single", "grid-template-columns", "minmax(0, 1fr)", PROGRESS],
    [800, ".local-progress-detail-grid", "grid-template-columns", "minmax(0, 1fr)", PROGRESS],
    [800, ".local-progress-delta", "grid-column", "1 / -1", PROGRESS],
    // A read-aloud button in a choice row becomes an icon; elsewhere it keeps its words.
    [721, ".answer-choice-row .speech-control-icon", "display", "none", READ_ALOUD],
    [720, ".answer-choice-row .speech-control-icon", "display", "block", READ_ALOUD],
    [720, ".answer-choice-row .speech-control-label", "position", "absolute", READ_ALOUD],
    [720, "#plain .speech-control-icon", "display", "none", READ_ALOUD],
    // The passage stacks over the question below 980px, smaller below 720px.
    [981, ".take-question-panel", "grid-template-columns", "minmax(220px, 0.8fr) minmax(0, 1.2fr)", FOOTER],
    [980, ".take-question-panel", "grid-template-rows", "minmax(0, 45%) minmax(0, 1fr)", FOOTER],
    [720, ".take-question-panel", "grid-template-rows", "minmax(0, 28%) minmax(0, 1fr)", FOOTER],
    // The footer shows the count instead of the list's name, and the list floats above it.
    [721, ".exam-progress-count", "display", "none", FOOTER],
    [720, ".exam-progress-count", "display", "inline", FOOTER],
    [720, ".exam-progress-list-label", "position", "absolute", FOOTER],
    [720, ".question-jump-grid", "position", "fixed", FOOTER],
    // The results page with buttons instead of dots, and the time used in the score line.
    [721, ".review-page-stepper", "display", "none", RESULTS],
    [720, ".review-page-stepper", "display", "grid", RESULTS],
    [720, ".review-pagination", "display", "none", RESULTS],
    [721, ".results-elapsed-inline", "display", "none", RESULTS],
    [720, ".results-elapsed-inline", "display", "inline", RESULTS],
  ])("at %ipx %s has %s %s", (width, selector, property, value, markup) => {
    expect(styleAt(width, markup, selector).getPropertyValue(property)).toBe(value);
  });
});
