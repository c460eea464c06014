// @vitest-environment node
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { readExamDraft, readExamSkeleton, type ExamDraft } from "./examDocument";

const base = JSON.parse(
  readFileSync(fileURLToPath(new URL("../../../../testdata/drafts/base.json", import.meta.url)), "utf8"),
) as Record<string, unknown>;

const draft = () => structuredClone(base) as unknown as ExamDraft & Record<string, unknown>;

function readValue(value: unknown): ExamDraft {
  const read = readExamDraft(value);
  if (!read.ok) throw new Error(read.error);
  return read.value;
}

describe("readExamDraft", () => {
  it("reads a whole document as a fresh copy that keeps keys it does not know", () => {
    const input = draft() as Record<string, unknown>;
    input.newerKey = { nested: [1, "two"] };
    (input.sections as Array<Record<string, unknown>>)[2].layout = "columns";
    (input.questions as Array<Record<string, unknown>>)[0].explanation = "third person";
    const before = structuredClone(input);
    const read = readValue(input) as unknown as Record<string, unknown>;
    expect(read).toEqual(input);
    expect(read).not.toBe(input);
    (read.questions as unknown[]).pop();
    expect(input).toEqual(before);
  });

  it("fills the defaults the core reads and leaves out optional keys holding null", () => {
    const input = draft();
    delete (input.sections[0] as Partial<ExamDraft["sections"][0]>).type;
    delete (input.sections[0] as Partial<ExamDraft["sections"][0]>).pointsPerQuestion;
    delete (input.questions[0] as Partial<ExamDraft["questions"][0]>).type;
    Object.assign(input, { draftMode: null, model: null, rules: { mode: "flexible", navigation: "free", totalMinutes: null } });
    const read = readValue(input);
    expect(read.sections[0].type).toBe("");
    expect(read.sections[0].pointsPerQuestion).toBe(0);
    expect(read.questions[0].type).toBe("multiple_choice");
    expect("draftMode" in read || "model" in read).toBe(false);
    expect(read.rules).toEqual({ mode: "flexible", navigation: "free", totalMinutes: null });
  });

  it.each<[string, (d: Record<string, unknown> & ExamDraft) => unknown, string]>([
    ["a text", () => "exam", "expected an object"],
    ["a list", () => [base], "expected an object"],
    ["null", () => null, "expected an object"],
    ["no id", (d) => void delete (d as Partial<ExamDraft>).id, "id: missing"],
    ["an id of null", (d) => void Object.assign(d, { id: null }), "id: expected a value"],
    ["a question count of 2.5", (d) => void Object.assign(d, { questionCount: 2.5 }), "questionCount: expected an integer"],
    ["points of text", (d) => void Object.assign(d.questions[1], { points: "1" }), "questions[1].points: expected a number"],
    ["points not finite", (d) => void Object.assign(d.questions[1], { points: Infinity }), "questions[1].points: expected a number"],
    ["a section without focus", (d) => void delete (d.sections[3] as Partial<ExamDraft["sections"][0]>).focus, "sections[3].focus: missing"],
    [
      "a question typed true_false",
      (d) => void Object.assign(d.questions[5], { type: "true_false" }),
      "questions[5].type: expected one of multiple_choice, short_answer, open_response",
    ],
    ["a null question type", (d) => void Object.assign(d.questions[5], { type: null }), "questions[5].type: expected a value"],
    ["a choice that is a number", (d) => void Object.assign(d.questions[0], { choices: ["a", 2, "c", "d"] }), "questions[0].choices[1]: expected a text"],
    [
      "an anchor without end",
      (d) => void Object.assign(d.questions[3], { passageAnchor: { paragraph: 1, startWord: 1 } }),
      "questions[3].passageAnchor.endWord: missing",
    ],
    [
      "a passage line without number",
      (d) => void delete (d.sections[2].passage!.lines![1] as Partial<{ number: number }>).number,
      "sections[2].passage.lines[1].number: missing",
    ],
    ["a grade scale of texts", (d) => void Object.assign(d, { gradeScale: ["55"] }), "gradeScale[0]: expected a number"],
    [
      "an adaptive plan without blocks",
      (d) => void Object.assign(d, { adaptivePlan: { mode: "section" } }),
      "adaptivePlan.blocks: missing",
    ],
    [
      "rules with an unknown navigation",
      (d) => void Object.assign(d, { rules: { mode: "flexible", navigation: "back", totalMinutes: 5 } }),
      "rules.navigation: expected one of free, section_only, no_backtracking",
    ],
    [
      "rules with minutes of text",
      (d) => void Object.assign(d, { rules: { mode: "flexible", navigation: "free", totalMinutes: "5" } }),
      "rules.totalMinutes: expected a number",
    ],
    ["a problem without code", (d) => void Object.assign(d, { validation: [{}] }), "validation[0].code: missing"],
  ])("refuses %s", (_, change, error) => {
    const value = draft();
    const replaced = change(value);
    expect(readExamDraft(replaced === undefined ? value : replaced)).toEqual({ ok: false, error });
  });

  it("refuses what is not JSON at all", () => {
    expect(readExamDraft({ ...draft(), extra: () => 1 })).toEqual({ ok: false, error: "not a JSON value" });
  });
});

describe("readExamSkeleton", () => {
  const skeleton = () => {
    const s = draft() as Record<string, unknown>;
    for (const key of ["questions", "validation", "draftMode", "model"]) delete s[key];
    return s;
  };

  it("reads a skeleton and needs its difficulty, target and grade scale", () => {
    expect(readExamSkeleton(skeleton()).ok).toBe(true);
    for (const key of ["difficulty", "difficultyTarget", "gradeScale"]) {
      const s = skeleton();
      delete s[key];
      expect(readExamSkeleton(s)).toEqual({ ok: false, error: `${key}: missing` });
    }
  });

  it("is not an exam document: a skeleton has no questions", () => {
    expect(readExamDraft(skeleton())).toEqual({ ok: false, error: "questions: missing" });
  });
});
