// The learning answer as the page reads it, the output types the workspace offers, and the plain-text form
// of an answer (regenerations, follow-ups and exports send it).

import { dictionaryFor } from "../dictionary";

export const LEARNING_OUTPUT_TYPES = ["summary", "key_concepts", "learning_path"] as const;
export const LEARNING_DEPTHS = ["short", "standard", "thorough"] as const;
export type LearningDepth = (typeof LEARNING_DEPTHS)[number];
export const SLIDES_BY_DEPTH: Record<LearningDepth, number> = { short: 3, standard: 5, thorough: 8 };

export type LearningOutputType =
  | "study_bundle"
  | "summary"
  | "key_concepts"
  | "learning_path"
  | "flashcards"
  | "presentation_outline";

export type AnswerLanguage = "en" | "he";

export type LearningChart =
  | { type: "flow"; title: string; steps: string[] }
  | { type: "compare"; title: string; leftLabel: string; rightLabel: string; points: { label: string; left: number; right: number }[] }
  | { type: string; title: string; points?: { label: string; value: number }[]; steps?: string[] };

export interface LearningSlide {
  slideTitle: string;
  bullets: string[];
  chart?: LearningChart;
}

/** One answer. Without `outputType` it is a free answer, shown like a summary. */
export interface LearningResult {
  outputType?: string;
  title: string;
  additions?: string[];
  answer?: string;
  concepts?: { term: string; explanation: string }[];
  steps?: { step: string; detail: string }[];
  cards?: { front: string; back: string }[];
  slides?: LearningSlide[];
}

export interface StudyBundle {
  results: LearningResult[];
}

export interface FollowUpAnswer {
  answer: string;
}

/** The words before a flashcard's two faces in its plain text, in that language. */
export function flashcardFaceLabels(language: string): { front: string; back: string } {
  const t = dictionaryFor(language);
  return { front: t.learnFrontLabel, back: t.learnBackLabel };
}

/** The plain text of an answer: its title, a blank line, then its body. */
export function learningResultText(result: LearningResult, language: string = "en"): string {
  const type = result.outputType;
  if (type === undefined || type === "summary") return `${result.title}\n\n${result.answer ?? ""}`;
  let items: string[];
  if (type === "key_concepts") {
    items = (result.concepts ?? []).map((c) => `${c.term}: ${c.explanation}`);
  } else if (type === "learning_path") {
    items = (result.steps ?? []).map((s, i) => `${i + 1}. ${s.step}\n${s.detail}`);
  } else if (type === "flashcards") {
    const labels = flashcardFaceLabels(language);
    items = (result.cards ?? []).map((c) => `${labels.front}: ${c.front}\n${labels.back}: ${c.back}`);
  } else {
    items = (result.slides ?? []).map((slide, i) => {
      let text = `${i + 1}. ${slide.slideTitle}`;
      for (const bullet of slide.bullets ?? []) text += `\n- ${bullet}`;
      if (slide.chart) text += `\nChart (${slide.chart.type}): ${slide.chart.title}`;
      return text;
    });
  }
  return `${result.title}\n\n${items.join("\n\n")}`;
}

export type AnswerBlock = { kind: "paragraph"; text: string } | { kind: "list"; items: string[] };

/**
 * An answer's text as the page shows it: blocks at blank lines; in a block, lines starting "- " make a
 * list, and the other lines join into one paragraph.
 */
export function splitAnswerBlocks(text: string): AnswerBlock[] {
  const blocks: AnswerBlock[] = [];
  for (const block of text.trim().split(/\r?\n\s*\r?\n/)) {
    let paragraph: string[] = [];
    let items: string[] = [];
    const closeParagraph = () => {
      if (paragraph.length > 0) blocks.push({ kind: "paragraph", text: paragraph.join(" ") });
      paragraph = [];
    };
    const closeList = () => {
      if (items.length > 0) blocks.push({ kind: "list", items });
      items = [];
    };
    for (const raw of block.split(/\r?\n/)) {
      const line = raw.trim();
      if (line === "") continue;
      if (line.startsWith("- ")) {
        closeParagraph();
        items.push(line.slice(2).trim());
      } else {
        closeList();
        paragraph.push(line);
      }
    }
    closeParagraph();
    closeList();
  }
  return blocks;
}

/** The outline to present: the shown answer when it is one, else the one made earlier. */
export function presentationOutlineOf(state: {
  answer: LearningResult | null;
  outputCache: Record<string, LearningResult>;
}): LearningResult | null {
  if (state.answer?.outputType === "presentation_outline") return state.answer;
  return state.outputCache.presentation_outline ?? null;
}
