// English texts. Every key here exists in he.ts too, in the same order.
// Later screens add their own keys to both files.

export const en = {
  brand: "Nolvex",
  skipToMain: "Skip to main content",
  hello: "Hello",
  chooseMode: "Choose your study mode.",
  modeSubtitle:
    "Build structured practice exams in Exam Studio, or open the Learning Workspace to study from notes and materials.",
  openExamStudio: "Open Exam Studio",
  openLearningWorkspace: "Open Learning Workspace",
  examStudio: "Exam Studio",
  learningWorkspace: "Learning Workspace",
  signOut: "Sign out",
  settings: "Settings",
  generatingExamPill: "Generating exam…",
  generationReadyPill: "Exam draft ready",
  auth: {
    resolving: "Checking your session…",
  },
};

export type Dictionary = typeof en;
