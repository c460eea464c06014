// The flashcard examples route: for each word of a batch, an example sentence and answer options, streamed as
// the hosted AI routes stream. The answers keep the worker program's rules (one item per word in order, the
// English word in an "en_to_he" prompt and never in a "he_to_en" one, the right option being the word's
// own answer) and carry the difficulty target in the prompt, so a test can read what was asked.

const EXAMPLES_PATH = "/v1/flashcard-examples";
const MAX_WORDS = 10;
const HEBREW_FILLERS = ["אפשרות", "תשובה", "מילה", "דוגמה", "ניחוש"];
const ENGLISH_FILLERS = ["option", "answer", "guess", "sample", "other"];

const isTextList = (v) => Array.isArray(v) && v.every((t) => typeof t === "string");

// 32-bit FNV-1a over UTF-16 code units, as the page and the worker place the right option.
function fnv1a32(text) {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i++) hash = Math.imul(hash ^ text.charCodeAt(i), 16777619) >>> 0;
  return hash >>> 0;
}

function refused(body) {
  if (typeof body !== "object" || body === null || Array.isArray(body)) return "invalid_request";
  const { direction, difficultyTarget, words, choiceCount } = body;
  if (direction !== "en_to_he" && direction !== "he_to_en") return "invalid_request";
  if (!Number.isInteger(difficultyTarget) || difficultyTarget < 1 || difficultyTarget > 100) return "invalid_request";
  if (!Number.isInteger(choiceCount) || choiceCount < 2 || choiceCount > 6) return "invalid_request";
  if (!Array.isArray(words) || words.length > MAX_WORDS) return "invalid_request";
  const fit = (w) => typeof w?.english === "string" && w.english.trim() !== "" && isTextList(w.translations);
  if (!words.every(fit)) return "invalid_request";
  if (direction === "en_to_he" && words.some((w) => !w.translations.some((t) => t.trim() !== ""))) return "invalid_request";
  return null;
}

function exampleOf(word, direction, level, count) {
  const forward = direction === "en_to_he";
  const english = word.english.trim();
  const translation = word.translations.find((t) => t.trim() !== "")?.trim() ?? "";
  const answer = forward ? translation : english;
  const fillers = forward ? HEBREW_FILLERS : ENGLISH_FILLERS;
  const choices = fillers.slice(0, count - 1).map((filler, i) => `${filler} ${i + 1}`);
  const at = fnv1a32(english) % count;
  choices.splice(at, 0, answer);
  const prompt = forward ? `We used ${english} in class (level ${level}).` : `${translation}: which English word fits (level ${level})?`;
  return { prompt, choices, correctChoiceIndex: at };
}

/** The answer of the examples route, or null for any other request. */
export function flashcardExamples(request) {
  if (request.method !== "POST" || request.path !== EXAMPLES_PATH) return null;
  const body = request.json;
  const code = refused(body);
  if (code) return { status: 400, json: { error: code, code } };
  const items = body.words.map((word) => exampleOf(word, body.direction, body.difficultyTarget, body.choiceCount));
  return { lines: [{ type: "progress", message: "writing_examples" }, { type: "result", payload: { items } }] };
}
