// White space as the core reads it: the Unicode White_Space property. The
// language's own trim and \s differ from it in two characters (U+0085 is
// white space, U+FEFF is not), and a prompt judged blank on one side but
// not on the other would make the page and the core disagree on a draft.

const WHITE_SPACE = "\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";

const LEADING = new RegExp(`^[${WHITE_SPACE}]+`);
const TRAILING = new RegExp(`[${WHITE_SPACE}]+$`);
const RUNS = new RegExp(`[${WHITE_SPACE}]+`, "g");
const ONLY = new RegExp(`^[${WHITE_SPACE}]*$`);

export function trimWhiteSpace(text: string): string {
  return text.replace(LEADING, "").replace(TRAILING, "");
}

export function isBlank(text: string | null | undefined): boolean {
  return text == null || ONLY.test(text);
}

/** Every run of white space becomes one space. */
export function collapseWhiteSpace(text: string): string {
  return text.replace(RUNS, " ");
}

/** The pieces between runs of white space. */
export function wordsOf(text: string): string[] {
  return text.split(RUNS).filter((word) => word !== "");
}

/** A line break, any white space, another line break. */
export const PARAGRAPH_BREAK = new RegExp(`\\r?\\n[${WHITE_SPACE}]*\\r?\\n`, "g");

/** Where each word (a run of anything but white space) starts and ends, in UTF-16 units. */
export function wordSpans(text: string): Array<{ start: number; end: number }> {
  return [...text.matchAll(new RegExp(`[^${WHITE_SPACE}]+`, "g"))].map((m) => ({ start: m.index, end: m.index + m[0].length }));
}
