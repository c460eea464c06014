export { browserSpeechEngine, createSpeechController, pickEnglishVoice, speechText } from "./speech";
export type { BrowserVoice, SpeakOutcome, SpeechController, SpeechEngine, SpeechState, SpeechVoice } from "./speech";
export { ReadAloudButton } from "./ReadAloudButton";
export { useSpeech, type Speech } from "./useSpeech";
