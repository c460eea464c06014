import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { usePreferenceStore } from "../preferenceStore";
import { ReadAloudButton } from "./ReadAloudButton";
import { createSpeechController, pickEnglishVoice, speechText, type SpeechEngine, type SpeechVoice } from "./speech";
import { useSpeech } from "./useSpeech";

type Voice = SpeechVoice & { name: string };
const voice = (name: string, lang: string, extra: Partial<Voice> = {}): Voice => ({ name, lang, localService: true, default: false, ...extra });

// The web view's synthesis as this module sees it: a voice list that can change, and utterances that end
// when the test says so.
function fakeEngine(voices: Voice[]) {
  const spoken: Array<{ text: string; voice: string; end: () => void }> = [];
  const voiceListeners = new Set<() => void>();
  let cancels = 0;
  const engine: SpeechEngine<Voice> = {
    getVoices: () => voices,
    speak: (text, chosen, done) => void spoken.push({ text, voice: chosen.name, end: done }),
    cancel: () => void (cancels += 1),
    subscribeVoices(listener) {
      voiceListeners.add(listener);
      return () => voiceListeners.delete(listener);
    },
  };
  return {
    engine,
    spoken,
    cancels: () => cancels,
    listening: () => voiceListeners.size,
    setVoices(next: Voice[]) {
      voices = next;
      for (const listener of voiceListeners) listener();
    },
  };
}

afterEach(cleanup);

describe("choosing a voice", () => {
  it.each<[string, Voice[], string | null]>([
    ["only network voices", [voice("cloud", "en-US", { localService: false })], null],
    ["no English voice", [voice("he", "he-IL"), voice("fr", "fr-FR")], null],
    ["a default en-GB beside en-US", [voice("us", "en-US"), voice("gb", "en-GB", { default: true })], "gb"],
    ["en-US first without a default", [voice("au", "en-AU"), voice("gb", "en-GB"), voice("us", "en-US")], "us"],
    ["en-GB before other English", [voice("au", "en-AU"), voice("gb", "en-GB")], "gb"],
    ["a tag in upper case with a trailing space", [voice("au", "en-AU"), voice("us", "EN-us ")], "us"],
    ["a bare en", [voice("plain", "en")], "plain"],
    ["tags that only start like English", [voice("x", "eng"), voice("y", "en-"), voice("z", "en_US")], null],
    ["a default that is not English", [voice("he", "he-IL", { default: true }), voice("in", "en-IN")], "in"],
  ])("%s", (_, voices, chosen) => {
    expect(pickEnglishVoice(voices)?.name ?? null).toBe(chosen);
  });
});

describe("the text read", () => {
  it.each([
    ["The ___ was late", "The, was late"],
    ["  many\n\tspaces   here ", "many spaces here"],
    ["A __ and ______ b", "A, and, b"],
  ])("%j is read as %j", (text, read) => {
    expect(speechText(text)).toBe(read);
  });
});

describe("the controller", () => {
  it("is unavailable without synthesis or without a local English voice, and does nothing then", () => {
    expect(createSpeechController(null).toggle("a", "x")).toBe("unavailable");
    const fake = fakeEngine([voice("cloud", "en-US", { localService: false })]);
    const controller = createSpeechController(fake.engine);
    expect(controller.toggle("a", "x")).toBe("unavailable");
    expect([fake.spoken.length, fake.cancels(), controller.getState()]).toEqual([0, 0, { supported: true, hasEnglishVoice: false, activeId: null }]);
  });

  it("reads one item at a time: the same item stops, another switches at once, a cancelled end changes nothing", () => {
    const fake = fakeEngine([voice("us", "en-US")]);
    const controller = createSpeechController(fake.engine);
    expect(controller.toggle("a", "first ___ item")).toBe("started");
    expect(fake.spoken.map((s) => [s.text, s.voice])).toEqual([["first, item", "us"]]);
    expect(controller.toggle("b", "second")).toBe("started");
    expect(controller.getState().activeId).toBe("b");
    // The first utterance's end arrives after it was cancelled.
    fake.spoken[0].end();
    expect(controller.getState().activeId).toBe("b");
    expect(controller.toggle("b", "second")).toBe("stopped");
    expect(controller.getState().activeId).toBeNull();

    // Restarting an item: the end of its earlier, stopped utterance does not end the new one.
    controller.toggle("b", "second");
    fake.spoken[1].end();
    expect(controller.getState().activeId).toBe("b");
    fake.spoken[2].end();
    expect(controller.getState().activeId).toBeNull();
    expect(fake.cancels()).toBe(4);
  });

  it("sees voices that arrive late", () => {
    const fake = fakeEngine([]);
    const controller = createSpeechController(fake.engine);
    controller.subscribeVoices(controller.refresh);
    expect(controller.getState().hasEnglishVoice).toBe(false);
    fake.setVoices([voice("us", "en-US")]);
    expect(controller.getState().hasEnglishVoice).toBe(true);
  });
});

function Item({ engine, id = "question:q1:prompt" }: { engine: () => SpeechEngine<Voice> | null; id?: string }) {
  const speech = useSpeech(engine);
  return (
    <div data-testid="around" onClick={() => document.body.setAttribute("data-clicked", "yes")}>
      <ReadAloudButton id={id} text="The ___ was late" itemLabel="Question 1 of 3" speech={speech} />
      <ReadAloudButton id="other" text="Other" itemLabel="Answer choice B" speech={speech} />
    </div>
  );
}

const buttons = () => screen.getAllByRole("button") as HTMLButtonElement[];
const looks = () => buttons().map((b) => [b.getAttribute("aria-label"), b.title, b.getAttribute("aria-pressed"), b.dataset.speaking, b.disabled, b.textContent]);

describe("the read-aloud button", () => {
  it("without an English voice stays, disabled and named so, in both languages", () => {
    render(<Item engine={() => null} />);
    expect(looks()[0]).toEqual([
      "English speech is unavailable on this device",
      "English speech is unavailable on this device",
      "false",
      "false",
      true,
      "Read aloud",
    ]);
    act(() => usePreferenceStore.getState().setLanguage("he"));
    expect(buttons()[0].getAttribute("aria-label")).toBe("הקראה באנגלית אינה זמינה במכשיר זה");
    act(() => usePreferenceStore.getState().setLanguage("en"));
  });

  it("starts and stops its item without the click reaching around it, and stops reading when the screen goes away", () => {
    document.body.removeAttribute("data-clicked");
    const fake = fakeEngine([voice("us", "en-US")]);
    const { unmount } = render(<Item engine={() => fake.engine} />);
    expect(looks()[0]).toEqual(["Read aloud: Question 1 of 3", "Read aloud: Question 1 of 3", "false", "false", false, "Read aloud"]);

    fireEvent.click(buttons()[0]);
    expect(looks()[0]).toEqual(["Stop reading: Question 1 of 3", "Stop reading: Question 1 of 3", "true", "true", false, "Stop reading"]);
    expect(buttons()[0].className).toBe("speech-control active");
    expect(document.body.getAttribute("data-clicked")).toBeNull();
    expect(fake.spoken.at(-1)!.text).toBe("The, was late");

    fireEvent.click(buttons()[1]);
    expect(looks().map((l) => l[2])).toEqual(["false", "true"]);
    act(() => fake.spoken.at(-1)!.end());
    expect(looks().map((l) => l[2])).toEqual(["false", "false"]);

    fireEvent.click(buttons()[0]);
    const cancels = fake.cancels();
    expect(fake.listening()).toBe(1);
    unmount();
    expect([fake.cancels(), fake.listening()]).toEqual([cancels + 1, 0]);
  });

  it("becomes usable when a voice loads after the screen opened", () => {
    const fake = fakeEngine([]);
    render(<Item engine={() => fake.engine} />);
    expect(buttons()[0].disabled).toBe(true);
    act(() => fake.setVoices([voice("gb", "en-GB")]));
    expect(buttons()[0].disabled).toBe(false);
  });
});
