// Reading English items aloud with the web view's own speech synthesis, on-device voices only: nothing the
// learner reads leaves the machine. One controller per screen, at most one utterance at a time.

/** The voice fields read here; the platform's voices have more. */
export interface SpeechVoice {
  lang: string;
  localService: boolean;
  default: boolean;
}

export interface SpeechEngine<V extends SpeechVoice = SpeechVoice> {
  getVoices(): readonly V[];
  /** One utterance; `done` runs when it ends or fails. */
  speak(text: string, voice: V, done: () => void): void;
  /** Stops all speech of the page. */
  cancel(): void;
  /** Returns the function that stops listening. */
  subscribeVoices(listener: () => void): () => void;
}

export type SpeakOutcome = "unavailable" | "stopped" | "started";

export interface SpeechState {
  supported: boolean;
  hasEnglishVoice: boolean;
  activeId: string | null;
}

// An utterance that nothing holds may be collected before its end event fires; these are held until then.
const speaking = new Set<SpeechSynthesisUtterance>();

/** A platform voice as this module reads it. */
export interface BrowserVoice extends SpeechVoice {
  name: string;
  platform: SpeechSynthesisVoice;
}

/**
 * The page's speech synthesis, or null without one. `allOnDevice` is for a web view whose synthesizer is
 * built in and has no network voices, but reports its voices as not local (WebKitGTK's Flite voices).
 */
export function browserSpeechEngine({ allOnDevice = false } = {}): SpeechEngine<BrowserVoice> | null {
  if (typeof window === "undefined" || !window.speechSynthesis || typeof window.SpeechSynthesisUtterance !== "function") return null;
  const synthesis = window.speechSynthesis;
  return {
    getVoices: () =>
      synthesis.getVoices().map((voice) => ({
        name: voice.name,
        lang: voice.lang,
        localService: allOnDevice || voice.localService,
        default: voice.default,
        platform: voice,
      })),
    speak(text, voice, done) {
      const utterance = new window.SpeechSynthesisUtterance(text);
      utterance.voice = voice.platform;
      utterance.lang = voice.lang;
      const finish = () => {
        if (!speaking.delete(utterance)) return;
        done();
      };
      utterance.onend = finish;
      utterance.onerror = finish;
      speaking.add(utterance);
      synthesis.speak(utterance);
    },
    cancel: () => synthesis.cancel(),
    subscribeVoices(listener) {
      if (typeof synthesis.addEventListener !== "function") return () => {};
      synthesis.addEventListener("voiceschanged", listener);
      return () => synthesis.removeEventListener("voiceschanged", listener);
    },
  };
}

const ENGLISH_TAG = /^en(?:-[a-z0-9]{1,8})+$|^en$/;
const tagOf = (voice: SpeechVoice) => voice.lang.trim().toLowerCase();

/** A local English voice: the default one, else US, else British, else the first. */
export function pickEnglishVoice<V extends SpeechVoice>(voices: readonly V[]): V | null {
  const candidates = voices.filter((voice) => voice.localService === true && ENGLISH_TAG.test(tagOf(voice)));
  return (
    candidates.find((voice) => voice.default) ??
    candidates.find((voice) => tagOf(voice) === "en-us") ??
    candidates.find((voice) => tagOf(voice) === "en-gb") ??
    candidates[0] ??
    null
  );
}

/** A blank of underscores is read as a pause; white space as single spaces. */
export function speechText(text: string): string {
  return text
    .replace(/\s*_+\s*/g, ", ")
    .replace(/\s+/g, " ")
    .trim();
}

export interface SpeechController {
  getState(): SpeechState;
  /** Starts reading the item, or stops it when it is the one being read. */
  toggle(id: string, text: string): SpeakOutcome;
  stop(): void;
  /** Reads the voice list again and tells the listeners (for voices that load late). */
  refresh(): void;
  subscribe(listener: () => void): () => void;
  subscribeVoices(listener: () => void): () => void;
}

export function createSpeechController<V extends SpeechVoice>(engine: SpeechEngine<V> | null): SpeechController {
  let activeId: string | null = null;
  // Every start and stop moves it on: the end of a cancelled utterance then matches nothing newer.
  let counter = 0;
  const listeners = new Set<() => void>();
  const voice = () => (engine ? pickEnglishVoice(engine.getVoices()) : null);
  const read = (): SpeechState => ({ supported: engine !== null, hasEnglishVoice: voice() !== null, activeId });
  let state = read();

  const tell = () => {
    state = read();
    for (const listener of listeners) listener();
  };

  function stop() {
    counter += 1;
    engine?.cancel();
    activeId = null;
    tell();
  }

  return {
    getState: () => state,
    toggle(id, text) {
      if (!engine || voice() === null) return "unavailable";
      if (id === activeId) {
        stop();
        return "stopped";
      }
      const chosen = voice();
      if (chosen === null) return "unavailable";
      counter += 1;
      const token = counter;
      engine.cancel();
      activeId = id;
      tell();
      engine.speak(speechText(text), chosen, () => {
        if (activeId !== id || counter !== token) return;
        activeId = null;
        tell();
      });
      return "started";
    },
    stop,
    refresh: tell,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    subscribeVoices: (listener) => (engine ? engine.subscribeVoices(listener) : () => {}),
  };
}
