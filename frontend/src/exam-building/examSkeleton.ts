// Turning a template, at the chosen length, into the skeleton the generator
// fills in.

import type { DraftSection, ExamSkeleton } from "../foundation/exam/examDocument";
import {
  DEFAULT_POINTS_PER_QUESTION,
  difficultyLabelFor,
  difficultyTargetFor,
  gradeScaleOrDefault,
  normalizeDifficulty,
  OPEN_RESPONSE_DEFAULT_POINTS,
  topicKey,
} from "../foundation/exam/examModel";
import { sectionItemCountsOf, type ExamTemplate } from "../foundation/exam/examTemplate";
import { trimWhiteSpace } from "../foundation/exam/whiteSpace";
import { formatPoints } from "../foundation/formatting";
import type { Language } from "../foundation/text";

/** Study material as the skeleton describes it; its text travels beside the skeleton, never in it. */
export interface SkeletonMaterial {
  instructions: string;
  /** "Pasted material" or "Uploaded material". */
  source: string;
  /** "material_only" or "material_plus_knowledge". */
  groundingMode: string;
}

export const PLACEHOLDER_PASSAGE_TAIL = ". This practice passage provides the context for the questions in this section.";

/** The builder offers three difficulties; "mixed" and anything else is "medium" there. */
export function builderDifficultyOf(difficulty: string): "easy" | "medium" | "hard" {
  return difficulty === "easy" || difficulty === "hard" ? difficulty : "medium";
}

export function withNormalizedDifficulty(template: ExamTemplate): ExamTemplate {
  return { ...template, difficulty: normalizeDifficulty(template.difficulty) };
}

/** Section points as the UI language shows them. */
export function pointsLabel(points: number, language: Language): string {
  if (language === "he") return `${formatPoints(points)} נק׳`;
  return points === 1 ? "1 pt" : `${formatPoints(points)} pts`;
}

/**
 * The skeleton of an exam. The template is already adjusted to the chosen
 * length (applyLengthMode). The focus is the trimmed topic, else the
 * material instructions; the exam id is the template id and the focus's
 * topic key, so the same focus always names the same exam.
 */
export function buildExamSkeleton(
  template: ExamTemplate,
  topic: string,
  uiLanguage: Language = "en",
  difficulty: string = template.difficulty,
  material?: SkeletonMaterial | null,
): ExamSkeleton {
  const trimmedTopic = trimWhiteSpace(topic);
  const focus = trimmedTopic || (material ? trimWhiteSpace(material.instructions) : "");
  const counts = sectionItemCountsOf(template);
  const id = `${template.id}:${topicKey(focus)}`;

  const sections = template.sections.map((title, i): DraftSection => {
    const type = template.sectionTypes[i];
    const points =
      template.sectionPointsPerQuestion[i] ??
      (type === "open_response" ? OPEN_RESPONSE_DEFAULT_POINTS : DEFAULT_POINTS_PER_QUESTION);
    const sectionFocus = `${focus} · ${title}`;
    const section: DraftSection = {
      title,
      type,
      itemCount: counts[i] ?? 0,
      pointsPerQuestion: points,
      focus: sectionFocus,
      pointsLabel: pointsLabel(points, uiLanguage),
    };
    const language = template.sectionContentLanguages?.[i];
    if (language) section.contentLanguage = language;
    const hint = template.sectionStyleHints?.[i];
    if (hint !== undefined) section.styleHint = hint;
    if (type === "reading_comprehension") {
      section.passage = { id: `${id}:passage:${i}`, text: sectionFocus + PLACEHOLDER_PASSAGE_TAIL };
    }
    return section;
  });

  const skeleton: ExamSkeleton = {
    id,
    templateId: template.id,
    templateName: template.name,
    timing: template.timing,
    durationMinutes: template.durationMinutes,
    questionCount: template.questionCount,
    totalPoints: sections.reduce((total, s) => total + s.itemCount * s.pointsPerQuestion, 0),
    difficultyLabel: difficultyLabelFor(difficulty),
    difficultyTarget: difficultyTargetFor(difficulty),
    difficulty,
    topic: trimmedTopic,
    structureSource: template.name,
    contentSource: trimmedTopic,
    contentLanguage: template.contentLanguage,
    sections,
    gradeScale: [...gradeScaleOrDefault(template.gradeScale)],
  };
  if (material) {
    skeleton.materialInstructions = trimWhiteSpace(material.instructions);
    skeleton.materialSource = material.source;
    skeleton.groundingMode = material.groundingMode;
  }
  if (template.scoreScalePreset) skeleton.scoreScalePreset = template.scoreScalePreset;
  return skeleton;
}
