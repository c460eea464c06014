// An exam template: the reusable structure of an exam. The built-in ones and
// the learner's saved definitions share these fields.

import type { ContentLanguage } from "./examDocument";
import { splitCountEvenly } from "./examModel";

export type LengthMode = "standard" | "shortened" | "extended";

/** The numbers of one length. */
export interface TemplateLength {
  timing: string;
  durationMinutes: number;
  questionCount: number;
  /** Absent: the standard counts stay. */
  sectionItemCounts?: number[];
}

export interface ExamTemplate {
  /** The same in both language lists. */
  id: string;
  name: string;
  /** The standard length's time as text in the list's language. */
  timing: string;
  durationMinutes: number;
  /** The sum of `sectionItemCounts`. */
  questionCount: number;
  /** "easy", "medium", "hard" or "mixed". */
  difficulty: string;
  /** Section titles, in order. */
  sections: string[];
  /** A section kind per section. */
  sectionTypes: string[];
  /** Absent: the question count split evenly. */
  sectionItemCounts?: number[];
  sectionPointsPerQuestion: number[];
  sectionContentLanguages?: ContentLanguage[];
  /** The generator's writing instruction per section. */
  sectionStyleHints?: string[];
  contentLanguage: ContentLanguage;
  /** The learner must add study material before generating. */
  requiresMaterial?: boolean;
  /** The builder's initial focus text. */
  defaultFocusInstructions?: string;
  gradeScale?: number[];
  /** "amirnet": results add a score estimate on that scale. */
  scoreScalePreset?: string;
  shortened: TemplateLength;
  extended?: TemplateLength;
}

/**
 * The template as used for a length: a copy with that length's numbers, or
 * the template itself for the standard length and for an extended length it
 * does not have. Any mode but those two is the shortened one.
 */
export function applyLengthMode(template: ExamTemplate, mode: LengthMode | string): ExamTemplate {
  if (mode === "standard") return template;
  const length = mode === "extended" ? template.extended : template.shortened;
  if (!length) return template;
  const copy: ExamTemplate = {
    ...template,
    timing: length.timing,
    durationMinutes: length.durationMinutes,
    questionCount: length.questionCount,
  };
  if (length.sectionItemCounts) copy.sectionItemCounts = length.sectionItemCounts;
  return copy;
}

export function sectionItemCountsOf(template: ExamTemplate): number[] {
  return template.sectionItemCounts ?? splitCountEvenly(template.questionCount, template.sections.length);
}
