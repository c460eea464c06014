// How take rules time an attempt: the review screen sets them, the taking screen counts down by them.
import type { TakeRules } from "./examDocument";

export type TimingMethod = "untimed" | "total" | "section" | "question";
export const TIMING_METHODS: readonly TimingMethod[] = ["untimed", "total", "section", "question"];

export function timingMethodOf(rules: TakeRules): TimingMethod {
  if (rules.totalMinutes === null || rules.totalMinutes === undefined) return "untimed";
  if (rules.perQuestionSeconds) return "question";
  if (rules.sectionTimerMinutes) return "section";
  return "total";
}

/** A limit of 0 seconds is no limit. */
export function isUnlimitedSeconds(seconds: number): boolean {
  return seconds === 0;
}

export function secondsLeft(limitSeconds: number, elapsedSeconds = 0): number {
  return isUnlimitedSeconds(limitSeconds) ? Infinity : Math.max(0, limitSeconds - elapsedSeconds);
}

/** The remaining time when a screen reader should hear it: each minute of the last five, then every 10 s. */
export function timerAnnouncementSeconds(remaining: number): number | null {
  if (!Number.isFinite(remaining) || remaining < 0) return null;
  if (remaining === 0) return 0;
  if (remaining <= 60) return remaining % 10 === 0 ? remaining : null;
  if (remaining <= 300) return remaining % 60 === 0 ? remaining : null;
  return null;
}
