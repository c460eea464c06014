// The take-settings editor's model: what the learner typed, the rules it makes, and when they hold.
import { NAVIGATIONS, type Navigation, type TakeRules } from "../foundation/exam/examDocument";
import { timingMethodOf, type TimingMethod } from "../foundation/exam/takeTiming";

export interface TakeSettingsSection {
  title: string;
  itemCount: number;
}

/** The texts stay as typed, so switching the method away and back brings them back. */
export interface TakeSettingsState {
  method: TimingMethod;
  navigation: Navigation;
  totalText: string;
  sectionTexts: string[];
  secondsText: string;
}

export type TakeSettingsOutcome = { valid: true; rules: TakeRules } | { valid: false };

export const MAX_TOTAL_MINUTES = 1440;

const textOf = (value: number | null | undefined) => (value === null || value === undefined ? "" : String(value));

export function takeSettingsStateOf(rules: TakeRules, sections: readonly TakeSettingsSection[]): TakeSettingsState {
  return {
    method: timingMethodOf(rules),
    navigation: rules.navigation,
    totalText: textOf(rules.totalMinutes),
    sectionTexts: sections.map((_, i) => textOf(rules.sectionTimerMinutes?.[i])),
    secondsText: textOf(rules.perQuestionSeconds),
  };
}

// An empty text reads as 0, which no timed method accepts.
const readWhole = (text: string) => Number(text);
const isWholeAtLeastOne = (n: number) => Number.isInteger(n) && n >= 1;

/** Minutes that `seconds` per question take for `items` questions, rounded up to the minute. */
export function derivedMinutes(items: number, seconds: number): number {
  return Math.ceil((items * seconds) / 60);
}

export function takeSettingsOutcome(state: TakeSettingsState, sections: readonly TakeSettingsSection[]): TakeSettingsOutcome {
  const base = { mode: "flexible", navigation: state.navigation };
  switch (state.method) {
    case "untimed":
      return { valid: true, rules: { ...base, totalMinutes: null } };
    case "total": {
      const minutes = readWhole(state.totalText);
      if (!isWholeAtLeastOne(minutes) || minutes > MAX_TOTAL_MINUTES) return { valid: false };
      return { valid: true, rules: { ...base, totalMinutes: minutes } };
    }
    case "section": {
      const minutes = state.sectionTexts.map(readWhole);
      if (minutes.length !== sections.length || minutes.length === 0 || !minutes.every(isWholeAtLeastOne)) return { valid: false };
      return { valid: true, rules: { ...base, totalMinutes: minutes.reduce((a, b) => a + b, 0), sectionTimerMinutes: minutes } };
    }
    case "question": {
      const seconds = readWhole(state.secondsText);
      if (!isWholeAtLeastOne(seconds)) return { valid: false };
      const items = sections.reduce((sum, section) => sum + section.itemCount, 0);
      return { valid: true, rules: { ...base, totalMinutes: derivedMinutes(items, seconds), perQuestionSeconds: seconds } };
    }
  }
}

/**
 * Stored or handed-over rules as the editor would make them, or null when the editor could not: a value
 * from a saved exam or a previous attempt is not trusted to hold.
 */
export function editableTakeRules(value: unknown, sections: readonly TakeSettingsSection[]): TakeRules | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const rules = value as TakeRules;
  if (!NAVIGATIONS.includes(rules.navigation)) return null;
  const fields = [rules.totalMinutes, rules.perQuestionSeconds];
  if (fields.some((v) => v !== undefined && v !== null && typeof v !== "number")) return null;
  if (rules.sectionTimerMinutes !== undefined && !Array.isArray(rules.sectionTimerMinutes)) return null;
  const outcome = takeSettingsOutcome(takeSettingsStateOf(rules, sections), sections);
  return outcome.valid ? outcome.rules : null;
}
