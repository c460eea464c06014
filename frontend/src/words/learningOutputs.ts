// The learning answer as the page reads it, the output types the workspace offers, and the plain-text form
// of an answer (regenerations, follow-ups and exports send it).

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

// The words before a flashcard's two faces in its plain text. They belong with the dictionary's
// `learnFrontLabel` and `learnBackLabel`; kept here until the dictionary has them.
const FACE_LABELS: Record<AnswerLanguage, { front: string; back: string }> = {
  en: { front: "Front", back: "Back" },
  he: { front: "צד קדמי", back: "צד אחורי" },
};

export function flashcardFaceLabels(language: string): { front: string; back: string } {
  return language === "he" ? FACE_LABELS.he : FACE_LABELS.en;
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
