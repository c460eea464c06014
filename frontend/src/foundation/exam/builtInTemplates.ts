// The seven templates that ship with the application, in an English and a
// Hebrew list with the same ids and numbers. The results and history
// screens name an exam by its built-in template, so they live here beside
// the exam model rather than in the builder.

import type { Language } from "../text";
import type { ContentLanguage, SectionKind } from "./examDocument";
import type { ExamTemplate, TemplateLength } from "./examTemplate";

type Texts = Record<Language, string>;

// The generator's writing instructions; the Hebrew list holds them in Hebrew,
// also for its English-content sections.
const HINTS = {
  A: {
    en: "Use one blank in a natural academic sentence; test vocabulary, connectors, or grammar through context. Arrange items from easier to harder.",
    he: "להשתמש בחסר אחד במשפט אקדמי טבעי ולבדוק אוצר מילים, מילות קישור או דקדוק מתוך ההקשר. לסדר את הפריטים מהקל אל הקשה.",
  },
  B: {
    en: "Preserve the original meaning exactly while changing syntax or wording; make distractors differ by one meaningful nuance. Arrange items from easier to harder.",
    he: "לשמור במדויק על המשמעות המקורית תוך שינוי התחביר או הניסוח; לבנות מסיחים הנבדלים זה מזה בניואנס משמעותי אחד. לסדר את הפריטים מהקל אל הקשה.",
  },
  C: {
    en: "Use a varied academic-style passage. Mix main idea, detail, inference, reference, and vocabulary-in-context questions in passage order.",
    he: "להשתמש בקטע מגוון בסגנון אקדמי. לשלב שאלות על הרעיון המרכזי, על פרטים, על הסקה, על הפניות ועל אוצר מילים בהקשר, לפי סדר הקטע.",
  },
  D: {
    en: "Present a debatable public or academic issue and ask for a reasoned Hebrew essay. Reward a clear position, developed reasoning, coherence, and language.",
    he: "להציג סוגיה ציבורית או אקדמית השנויה במחלוקת ולבקש חיבור מנומק בעברית. לתגמל עמדה ברורה, נימוק מפותח, לכידות ורמת לשון.",
  },
  E: {
    en: "Write Hebrew word-pair analogies that test the precise relationship between meanings. Arrange items from easier to harder.",
    he: "לכתוב אנלוגיות של צמדי מילים בעברית הבודקות את היחס המדויק בין המשמעויות. לסדר את הפריטים מהקל אל הקשה.",
  },
  F: {
    en: "Mix Hebrew sentence completion, logic, argument evaluation, and inference questions. Arrange each skill group from easier to harder.",
    he: "לשלב שאלות בעברית של השלמת משפטים, היגיון, הערכת טיעונים והסקה. לסדר כל קבוצת מיומנות מהקל אל הקשה.",
  },
  G: {
    en: "Use an academic-style Hebrew passage. Mix main idea, detail, inference, reference, and vocabulary-in-context questions in passage order.",
    he: "להשתמש בקטע בעברית בסגנון אקדמי. לשלב שאלות על הרעיון המרכזי, על פרטים, על הסקה, על הפניות ועל אוצר מילים בהקשר, לפי סדר הקטע.",
  },
  H: {
    en: "Mix algebra, percentages, ratios, geometry, and word problems that reward quantitative reasoning over lengthy calculation. Arrange items from easier to harder.",
    he: "לשלב אלגברה, אחוזים, יחסים, גאומטריה ובעיות מילוליות שמתגמלות חשיבה כמותית יותר מחישוב ארוך. לסדר את הפריטים מהקל אל הקשה.",
  },
  I: {
    en: "Use a compact self-contained table, data set, or described chart in each prompt and test interpretation rather than arithmetic alone.",
    he: "לכלול בכל שאלה טבלה, מערך נתונים או תרשים מתואר, קצרים ועומדים בפני עצמם, ולבדוק פרשנות ולא חשבון בלבד.",
  },
  J: {
    en: "Cover the requested focus broadly. Use plausible distractors, one defensible answer, and progress from recall to application.",
    he: "לכסות את המיקוד המבוקש באופן רחב. להשתמש במסיחים סבירים ובתשובה אחת שאפשר להצדיק, ולהתקדם מהיזכרות אל יישום.",
  },
  K: {
    en: "Ask for a concise applied explanation that requires reasoning; assess accuracy, reasoning, and clarity in the rubric.",
    he: "לבקש הסבר יישומי תמציתי הדורש נימוק; להעריך במחוון דיוק, נימוק ובהירות.",
  },
  L: {
    en: "Sample foundational concepts across the requested focus without trivia. Progress from easier recall to harder connections.",
    he: "לדגום מושגי יסוד מכל המיקוד המבוקש, בלי פרטי טריוויה. להתקדם מהיזכרות קלה אל קשרים מורכבים יותר.",
  },
  M: {
    en: "Use new scenarios or data and require transfer, comparison, or inference rather than repeating definitions.",
    he: "להשתמש בתרחישים או בנתונים חדשים ולדרוש העברה, השוואה או הסקה במקום חזרה על הגדרות.",
  },
  N: {
    en: "Ask for a synthesis or argument and assess content, evidence, reasoning, and clarity in the rubric.",
    he: "לבקש סינתזה או טיעון ולהעריך במחוון תוכן, ראיות, נימוק ובהירות.",
  },
  O: {
    en: "Use a fresh academic-style passage. Mix main idea, detail, vocabulary-in-context, and inference questions in passage order.",
    he: "להשתמש בקטע חדש בסגנון אקדמי. לשלב שאלות על הרעיון המרכזי, על פרטים, על אוצר מילים בהקשר ועל הסקה, לפי סדר הקטע.",
  },
  P: {
    en: "Use a contrasting subject, genre, or viewpoint from the first passage, with evidence-based questions in passage order.",
    he: "להשתמש בנושא, בסוגה או בנקודת מבט שונים מאלה של הקטע הראשון, עם שאלות המבוססות על ראיות מן הטקסט, לפי סדר הקטע.",
  },
  Q: {
    en: "Require an evidence-based interpretation of the passage or comparison of both passages; assess reasoning and textual support.",
    he: "לדרוש פרשנות של הקטע המבוססת על ראיות, או השוואה בין שני הקטעים; להעריך נימוק ותימוכין מן הטקסט.",
  },
} satisfies Record<string, Texts>;

type Hint = keyof typeof HINTS;

interface SectionRow {
  title: Texts;
  kind: SectionKind;
  /** Standard, shortened and, for a template that has one, extended. */
  counts: number[];
  points: number;
  hint: Hint;
  language?: ContentLanguage;
}

interface TemplateRow {
  id: string;
  name: Texts;
  contentLanguage: Record<Language, ContentLanguage>;
  /** Minutes of the standard, shortened and extended lengths. */
  minutes: number[];
  sections: SectionRow[];
  focus: Texts;
  requiresMaterial?: true;
  scoreScalePreset?: string;
}

const both = (language: ContentLanguage): Record<Language, ContentLanguage> => ({ en: language, he: language });
const PER_LANGUAGE: Record<Language, ContentLanguage> = { en: "en", he: "he" };

const SENTENCE_COMPLETION: Texts = { en: "Sentence completion", he: "השלמת משפטים" };
const RESTATEMENT: Texts = { en: "Restatement", he: "ניסוח מחדש" };
const READING: Texts = { en: "Reading comprehension", he: "הבנת הנקרא" };
const ANALOGIES: Texts = { en: "Verbal analogies", he: "אנלוגיות מילוליות" };
const VERBAL_INFERENCE: Texts = { en: "Verbal comprehension and inference", he: "הבנה והסקה מילולית" };

const ROWS: TemplateRow[] = [
  {
    id: "amirnet-english-practice",
    name: { en: "Amirnet-style English practice", he: "תרגול אנגלית בסגנון אמירנט" },
    contentLanguage: both("en"),
    minutes: [39, 20, 78],
    sections: [
      { title: SENTENCE_COMPLETION, kind: "sentence_completion", counts: [4, 2, 8], points: 1, hint: "A" },
      { title: SENTENCE_COMPLETION, kind: "sentence_completion", counts: [4, 2, 8], points: 1, hint: "A" },
      { title: READING, kind: "reading_comprehension", counts: [5, 3, 10], points: 1, hint: "C" },
      { title: RESTATEMENT, kind: "restatement", counts: [3, 2, 6], points: 1, hint: "B" },
      { title: RESTATEMENT, kind: "restatement", counts: [3, 2, 6], points: 1, hint: "B" },
      { title: SENTENCE_COMPLETION, kind: "sentence_completion", counts: [4, 2, 8], points: 1, hint: "A" },
    ],
    focus: {
      en: "Create a balanced Amirnet-style English practice exam using the template’s standard sections and question types. Test general English proficiency unless I add a more specific focus.",
      he: "צרו מבחן תרגול מאוזן באנגלית בסגנון אמירנט, עם הפרקים וסוגי השאלות הרגילים של התבנית. בדקו שליטה כללית באנגלית, אלא אם אוסיף מיקוד ספציפי יותר.",
    },
    scoreScalePreset: "amirnet",
  },
  {
    id: "psychometric-style-practice",
    name: { en: "Psychometric-style full-domain practice", he: "תרגול רב־תחומי בסגנון פסיכומטרי" },
    contentLanguage: both("he"),
    minutes: [90, 55],
    sections: [
      {
        title: { en: "Writing task (Hebrew)", he: "מטלת כתיבה" },
        kind: "open_response",
        counts: [1, 1],
        points: 6,
        hint: "D",
        language: "he",
      },
      { title: ANALOGIES, kind: "multiple_choice", counts: [6, 3], points: 1, hint: "E", language: "he" },
      { title: VERBAL_INFERENCE, kind: "multiple_choice", counts: [11, 6], points: 1, hint: "F", language: "he" },
      {
        title: { en: "Verbal reading comprehension", he: "הבנת הנקרא מילולית" },
        kind: "reading_comprehension",
        counts: [6, 3],
        points: 1,
        hint: "G",
        language: "he",
      },
      {
        title: { en: "Quantitative questions and problems", he: "שאלות ובעיות כמותיות" },
        kind: "multiple_choice",
        counts: [16, 8],
        points: 1,
        hint: "H",
        language: "he",
      },
      {
        title: { en: "Quantitative data interpretation", he: "הסקה מנתונים" },
        kind: "multiple_choice",
        counts: [4, 2],
        points: 1,
        hint: "I",
        language: "he",
      },
      {
        title: { en: "English sentence completion", he: "השלמת משפטים באנגלית" },
        kind: "sentence_completion",
        counts: [8, 4],
        points: 1,
        hint: "A",
        language: "en",
      },
      {
        title: { en: "English restatement", he: "ניסוח מחדש באנגלית" },
        kind: "restatement",
        counts: [4, 2],
        points: 1,
        hint: "B",
        language: "en",
      },
      {
        title: { en: "English reading comprehension", he: "הבנת הנקרא באנגלית" },
        kind: "reading_comprehension",
        counts: [10, 5],
        points: 1,
        hint: "C",
        language: "en",
      },
    ],
    focus: {
      en: "Create balanced Psychometric-style full-domain practice across Hebrew verbal reasoning, quantitative reasoning, and English proficiency. Keep each section faithful to its named skill unless I add a more specific focus.",
      he: "צרו תרגול מאוזן בסגנון פסיכומטרי בכל התחומים: חשיבה מילולית בעברית, חשיבה כמותית ושליטה באנגלית. שמרו על כל פרק נאמן למיומנות שבשמו, אלא אם אוסיף מיקוד ספציפי יותר.",
    },
  },
  {
    id: "hebrew-practice",
    name: { en: "Hebrew practice", he: "תרגול עברית" },
    contentLanguage: both("he"),
    minutes: [35, 20],
    sections: [
      { title: ANALOGIES, kind: "multiple_choice", counts: [6, 3], points: 1, hint: "E" },
      { title: VERBAL_INFERENCE, kind: "multiple_choice", counts: [11, 6], points: 1, hint: "F" },
      { title: READING, kind: "reading_comprehension", counts: [6, 3], points: 1, hint: "G" },
    ],
    focus: {
      en: "Create balanced Hebrew practice across verbal analogies, comprehension and inference, and reading comprehension. Keep every question in natural Hebrew.",
      he: "צרו תרגול מאוזן בעברית באנלוגיות מילוליות, בהבנה והסקה ובהבנת הנקרא. נסחו כל שאלה בעברית טבעית.",
    },
  },
  {
    id: "math-practice",
    name: { en: "Math practice", he: "תרגול מתמטיקה" },
    contentLanguage: PER_LANGUAGE,
    minutes: [30, 15],
    sections: [
      {
        title: { en: "Math questions and problems", he: "שאלות ובעיות במתמטיקה" },
        kind: "multiple_choice",
        counts: [16, 8],
        points: 1,
        hint: "H",
      },
      {
        title: { en: "Data interpretation", he: "הסקה מנתונים" },
        kind: "multiple_choice",
        counts: [4, 2],
        points: 1,
        hint: "I",
      },
    ],
    focus: {
      en: "Create balanced math practice across algebra, percentages, ratios, geometry, word problems, and data interpretation. Emphasize reasoning over lengthy calculation.",
      he: "צרו תרגול מאוזן במתמטיקה: אלגברה, אחוזים, יחסים, גאומטריה, בעיות מילוליות והסקה מנתונים. הדגישו חשיבה יותר מחישוב ארוך.",
    },
  },
  {
    id: "generic-mixed-practice",
    name: { en: "Generic Mixed Practice", he: "תרגול משולב כללי" },
    contentLanguage: PER_LANGUAGE,
    minutes: [20, 10],
    sections: [
      {
        title: { en: "Multiple choice", he: "בחירה מרובה" },
        kind: "multiple_choice",
        counts: [8, 4],
        points: 2,
        hint: "J",
      },
      {
        title: { en: "Open response", he: "תשובה פתוחה" },
        kind: "open_response",
        counts: [2, 1],
        points: 4,
        hint: "K",
      },
    ],
    focus: {
      en: "Create balanced practice on the requested focus, progressing from core recall to applied reasoning with concise, gradeable responses.",
      he: "צרו תרגול מאוזן במיקוד המבוקש, שמתקדם מהיזכרות בעיקר החומר אל חשיבה יישומית, עם תשובות תמציתיות שאפשר לבדוק.",
    },
  },
  {
    id: "generic-multi-section-exam",
    name: { en: "Generic Multi-Section Exam", he: "מבחן כללי רב־פרקי" },
    contentLanguage: PER_LANGUAGE,
    minutes: [45, 25],
    sections: [
      {
        title: { en: "Core knowledge", he: "ידע בסיסי" },
        kind: "multiple_choice",
        counts: [10, 6],
        points: 2,
        hint: "L",
      },
      {
        title: { en: "Applied understanding", he: "הבנה יישומית" },
        kind: "multiple_choice",
        counts: [8, 4],
        points: 3,
        hint: "M",
      },
      {
        title: { en: "Written response", he: "מטלת כתיבה" },
        kind: "open_response",
        counts: [2, 1],
        points: 6,
        hint: "N",
      },
    ],
    focus: {
      en: "Using the attached material, create a balanced exam that moves from core knowledge through applied understanding to one evidence-based written synthesis.",
      he: "על סמך החומר המצורף, צרו מבחן מאוזן שמתקדם מידע בסיסי, דרך הבנה יישומית, אל סינתזה כתובה אחת המבוססת על ראיות.",
    },
    requiresMaterial: true,
  },
  {
    id: "generic-reading-comprehension",
    name: { en: "Generic Reading Comprehension Exam", he: "מבחן הבנת הנקרא כללי" },
    contentLanguage: PER_LANGUAGE,
    minutes: [35, 20],
    sections: [
      {
        title: { en: "Reading passage I", he: "קטע קריאה ראשון" },
        kind: "reading_comprehension",
        counts: [6, 4],
        points: 2,
        hint: "O",
      },
      {
        title: { en: "Reading passage II", he: "קטע קריאה שני" },
        kind: "reading_comprehension",
        counts: [6, 3],
        points: 2,
        hint: "P",
      },
      {
        title: { en: "Written analysis", he: "ניתוח בכתב" },
        kind: "open_response",
        counts: [1, 1],
        points: 6,
        hint: "Q",
      },
    ],
    focus: {
      en: "Create fresh academic-style reading practice with varied passages, questions tied to textual evidence, and one concise written analysis.",
      he: "צרו תרגול קריאה חדש בסגנון אקדמי, עם קטעים מגוונים, שאלות הנשענות על ראיות מן הטקסט וניתוח כתוב תמציתי אחד.",
    },
  },
];

/** Left out of the lists, still found by id: exams built from it keep their name in history. */
const HIDDEN_FROM_LISTS = "generic-mixed-practice";

function timingText(minutes: number, language: Language): string {
  return language === "he" ? `${minutes} דקות` : `${minutes} minutes`;
}

function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null) {
    for (const inner of Object.values(value)) deepFreeze(inner);
    Object.freeze(value);
  }
  return value;
}

function lengthOf(row: TemplateRow, index: number, language: Language): TemplateLength {
  const sectionItemCounts = row.sections.map((section) => section.counts[index]);
  return {
    timing: timingText(row.minutes[index], language),
    durationMinutes: row.minutes[index],
    questionCount: sectionItemCounts.reduce((total, n) => total + n, 0),
    sectionItemCounts,
  };
}

function templateOf(row: TemplateRow, language: Language): ExamTemplate {
  const standard = lengthOf(row, 0, language);
  const template: ExamTemplate = {
    id: row.id,
    name: row.name[language],
    timing: standard.timing,
    durationMinutes: standard.durationMinutes,
    questionCount: standard.questionCount,
    difficulty: "mixed",
    sections: row.sections.map((section) => section.title[language]),
    sectionTypes: row.sections.map((section) => section.kind),
    sectionItemCounts: standard.sectionItemCounts,
    sectionPointsPerQuestion: row.sections.map((section) => section.points),
    sectionStyleHints: row.sections.map((section) => HINTS[section.hint][language]),
    contentLanguage: row.contentLanguage[language],
    defaultFocusInstructions: row.focus[language],
    shortened: lengthOf(row, 1, language),
  };
  if (row.sections.some((section) => section.language)) {
    template.sectionContentLanguages = row.sections.map((section) => section.language ?? template.contentLanguage);
  }
  if (row.requiresMaterial) template.requiresMaterial = true;
  if (row.scoreScalePreset) template.scoreScalePreset = row.scoreScalePreset;
  if (row.minutes.length === 3) template.extended = lengthOf(row, 2, language);
  return template;
}

const TEMPLATES: Record<Language, readonly ExamTemplate[]> = deepFreeze({
  en: ROWS.map((row) => templateOf(row, "en")),
  he: ROWS.map((row) => templateOf(row, "he")),
});

/** The language's list, without the hidden template. The templates are frozen: copy to change. */
export function listBuiltInTemplates(language: Language): ExamTemplate[] {
  return TEMPLATES[language === "he" ? "he" : "en"].filter((template) => template.id !== HIDDEN_FROM_LISTS);
}

/** The built-in template of that id in the language's list, hidden ones included. */
export function findBuiltInTemplate(id: string, language: Language = "en"): ExamTemplate | undefined {
  return TEMPLATES[language === "he" ? "he" : "en"].find((template) => template.id === id);
}
