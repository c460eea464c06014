// For tests: the draft a well-behaved generator would return for a skeleton,
// every question of the kind and shape its section asks for.

import type { DraftQuestion, DraftSection, ExamDocumentHead, ExamDraft } from "./examDocument";

function questionFor(section: DraftSection, sectionIndex: number, n: number, id: string): DraftQuestion {
  const points = section.pointsPerQuestion;
  const base = { id, tag: section.type || "general", sectionIndex, points };
  const label = `${sectionIndex + 1}.${n + 1}`;
  switch (section.type) {
    case "short_answer":
      return { ...base, type: "short_answer", prompt: `Name item ${label}.`, acceptedAnswers: [`item ${label}`, `the item ${label}`] };
    case "open_response":
      return {
        ...base,
        type: "open_response",
        prompt: `Explain point ${label} in a short paragraph.`,
        rubric: [
          { criterion: "Content", points: points / 2 },
          { criterion: "Clarity", points: points / 2 },
        ],
        modelAnswer: `A model answer for point ${label}.`,
      };
    case "true_false":
      return { ...base, type: "multiple_choice", prompt: `Statement ${label} holds.`, choices: ["True", "False"], correctChoiceIndex: n % 2 };
  }
  const choices = [`first ${label}`, `second ${label}`, `third ${label}`, `fourth ${label}`];
  const question: DraftQuestion = {
    ...base,
    type: "multiple_choice",
    prompt: section.type === "sentence_completion" ? `Sentence ${label} needs ___ here.` : `Which option fits ${label}?`,
    choices,
    correctChoiceIndex: n % 4,
  };
  if (section.type === "reading_comprehension" && section.passage) question.passageId = section.passage.id;
  return question;
}

/** The skeleton's keys, questions filling every section, an empty problem list, and the marks of a model's draft. */
export function draftFromSkeleton(skeleton: ExamDocumentHead): ExamDraft {
  const questions: DraftQuestion[] = [];
  skeleton.sections.forEach((section, i) => {
    for (let n = 0; n < section.itemCount; n++)
      questions.push(questionFor(section, i, n, `${skeleton.id}:q${questions.length}`));
  });
  return { ...structuredClone(skeleton), questions, validation: [], draftMode: "ai", model: "test-model" };
}

/** A section of the weather exam below: `pointsPerQuestion` points each, labelled as the builder labels them. */
export function weatherSection(title: string, type: string, itemCount: number, pointsPerQuestion = 2): DraftSection {
  return { title, type, itemCount, pointsPerQuestion, focus: `Weather · ${title}`, pointsLabel: `${pointsPerQuestion} pts` };
}

/** A medium mixed-practice exam on the weather with these sections, drafted as above. */
export function weatherDraft(sections: DraftSection[]): ExamDraft {
  const draft = draftFromSkeleton({
    id: "exam-weather",
    templateId: "generic-mixed-practice",
    templateName: "Mixed practice",
    timing: "20 minutes",
    durationMinutes: 20,
    questionCount: sections.reduce((n, s) => n + s.itemCount, 0),
    totalPoints: sections.reduce((n, s) => n + s.itemCount * s.pointsPerQuestion, 0),
    difficultyLabel: "Difficulty target 50/100",
    topic: "Weather",
    structureSource: "Mixed practice",
    contentSource: "Weather",
    contentLanguage: "en",
    sections,
  });
  return { ...draft, difficulty: "medium" };
}
