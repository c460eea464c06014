// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import {
  createFlashcardRun,
  createMarkOnce,
  milestoneBonus,
  milestonesReached,
  nextMilestone,
  isMilestone,
  rateRevealedCard,
  recordAnswer,
  skipToNextCard,
  submitRunEarly,
  summarizeRun,
  toggleCardFace,
  type FlashcardCard,
  type FlashcardOutcome,
  type FlashcardRun,
} from "./flashcardDeck";
import { checkFlashcardAnswer, flashcardChoices, fnv1a32, nextFlashcardLevel, seededShuffle } from "./flashcardAnswers";
import { exampleBatchStart, flashcardAiCost, textDirectionOfText } from "./flashcardExamples";

const card = (id: string, english: string, ...translations: string[]): FlashcardCard => ({ id, english, translations });
const deckOf = (n: number) => Array.from({ length: n }, (_, i) => card(`w${i}`, `word${i}`, `מילה${i}`));
const answerAll = (run: FlashcardRun, outcomes: FlashcardOutcome[]) => outcomes.reduce(recordAnswer, run);

describe("deck transitions", () => {
  it("answers each card once and ends with one visit per card", () => {
    const run = answerAll(createFlashcardRun(deckOf(3)), ["knew", "missed", "knew"]);
    expect(run.submitted).toBe(true);
    expect(run.visitHistory).toEqual([
      { cardIndex: 0, outcome: "knew" },
      { cardIndex: 1, outcome: "missed" },
      { cardIndex: 2, outcome: "knew" },
    ]);
    expect(summarizeRun(run)).toEqual({ knew: [run.deck[0], run.deck[2]], missed: [run.deck[1]], unanswered: [] });
  });

  it("brings a skipped card back after the others and leaves a lone unanswered card in place", () => {
    const start = createFlashcardRun(deckOf(3));
    const skipped = skipToNextCard(start);
    expect(skipped.currentIndex).toBe(1);
    const back = answerAll(skipped, ["knew", "missed"]);
    expect(back.currentIndex).toBe(0);
    expect(back.submitted).toBe(false);
    expect(skipToNextCard(back)).toBe(back);
    expect(start.currentIndex).toBe(0); // the argument stays as it was
  });

  it("rates only a revealed card and leaves a submitted run alone", () => {
    const start = createFlashcardRun(deckOf(2));
    expect(rateRevealedCard(start, "knew")).toBe(start);
    expect(toggleCardFace(toggleCardFace(start)).flipped).toBe(false);
    const rated = rateRevealedCard(toggleCardFace(start), "knew");
    expect(rated.answers).toEqual({ w0: "knew" });
    expect(rated.flipped).toBe(false);
    const ended = submitRunEarly(rated);
    for (const step of [toggleCardFace, skipToNextCard, (r: FlashcardRun) => recordAnswer(r, "missed")]) expect(step(ended)).toBe(ended);
    expect(summarizeRun(ended).unanswered).toEqual([ended.deck[1]]);
  });

  it("leaves an empty deck without visits", () => {
    const run = createFlashcardRun([]);
    expect(run.visitHistory).toEqual([]);
    expect(recordAnswer(run, "knew")).toBe(run);
  });
});

describe("play mode", () => {
  it.each([
    { outcomes: ["knew", "knew", "knew"], points: 6, gains: 4, streak: 3, health: 5 },
    { outcomes: ["knew", "knew", "knew", "missed"], points: 6, gains: 0, streak: 0, health: 4 },
    { outcomes: Array(18).fill("knew"), points: 42, gains: 9, streak: 18, health: 5 },
  ] as Array<{ outcomes: FlashcardOutcome[]; points: number; gains: number; streak: number; health: number }>)(
    "$outcomes.length answers score $points",
    ({ outcomes, points, gains, streak, health }) => {
      const run = answerAll(createFlashcardRun(deckOf(30), true), outcomes);
      expect({ points: run.points, lastGain: run.lastGain, streak: run.streak, health: run.health }).toEqual({
        points,
        lastGain: gains,
        streak,
        health,
      });
    },
  );

  it("ends at the fifth miss and lists the rest as unanswered", () => {
    const run = answerAll(createFlashcardRun(deckOf(8), true), Array(5).fill("missed"));
    expect(run.submitted).toBe(true);
    expect(run.health).toBe(0);
    expect(summarizeRun(run).unanswered.map((c) => c.id)).toEqual(["w5", "w6", "w7"]);
  });

  it.each([
    [0, false, 0, 3],
    [2, false, 0, 3],
    [3, true, 1, 8],
    [7, false, 1, 8],
    [8, true, 2, 13],
    [13, true, 3, 18],
    [18, true, 4, 23],
  ])("streak %i: milestone %s, reached %i, next %i", (streak, milestone, reached, next) => {
    expect([isMilestone(streak), milestonesReached(streak), nextMilestone(streak)]).toEqual([milestone, reached, next]);
  });

  it.each([
    [0, 0],
    [1, 3],
    [2, 5],
    [3, 8],
    [7, 8],
  ])("milestone %i gives a bonus of %i", (n, bonus) => expect(milestoneBonus(n)).toBe(bonus));
});

describe("createMarkOnce", () => {
  it("marks a word once, retries after a failure and reports it", async () => {
    let fail = true;
    const mark = vi.fn(async () => {
      if (fail) throw new Error("down");
    });
    const onError = vi.fn();
    const marker = createMarkOnce(mark, onError);
    marker.mark("a", "w1");
    marker.mark("a", "w1"); // pending
    await vi.waitFor(() => expect(onError).toHaveBeenCalledTimes(1));
    fail = false;
    marker.mark("a", "w1");
    await vi.waitFor(() => expect(mark).toHaveBeenCalledTimes(2));
    await Promise.resolve();
    marker.mark("a", "w1"); // marked
    marker.mark("a", "w2");
    expect(mark.mock.calls).toEqual([["a", "w1"], ["a", "w1"], ["a", "w2"]]);
    expect(onError.mock.calls[0][0]).toEqual(new Error("down"));
  });
});

describe("choices", () => {
  it.each([
    ["", 0x811c9dc5],
    ["a", 0xe40c292c],
    ["foobar", 0xbf9cf968],
    ["א", fnv1a32("א")],
  ])("fnv1a32(%j)", (text, hash) => {
    expect(fnv1a32(text)).toBe(hash);
    expect(Number.isInteger(hash) && hash >= 0 && hash < 2 ** 32).toBe(true);
  });

  it("gives the same distinct options for the same card, the right one at its index", () => {
    const deck = [card("a", "apple", "תפוח"), card("b", "pear", "תפוח"), card("c", "plum", "שזיף", "תפוח"), card("d", "fig", "תאנה"), card("e", "kiwi", "קיווי")];
    for (const direction of ["en_to_he", "he_to_en"] as const) {
      for (let i = 0; i < deck.length; i++) {
        const first = flashcardChoices(deck, i, direction);
        expect(flashcardChoices(deck, i, direction)).toEqual(first);
        expect(new Set(first.choices).size).toBe(first.choices.length);
        expect(first.choices[first.correctChoiceIndex]).toBe(direction === "en_to_he" ? deck[i].translations[0] : deck[i].english);
        expect(first.correctChoiceIndex).toBe(fnv1a32(deck[i].id) % first.choices.length);
      }
    }
    expect(flashcardChoices(deck, 0, "en_to_he").choices).toHaveLength(4);
    expect(flashcardChoices([deck[0]], 0, "en_to_he")).toEqual({ choices: ["תפוח"], correctChoiceIndex: 0 });
    // Decoys fill in where the deck is short, never with the card itself.
    const withDecoys = flashcardChoices([deck[0]], 0, "he_to_en", 4, [deck[0], deck[3], deck[4]]);
    expect([...withDecoys.choices].sort()).toEqual(["apple", "fig", "kiwi"]);
  });

  it("shuffles AI options the same way each time, following the right text", () => {
    const options = ["one", "two", "three", "four"];
    for (const seed of ["w1", "w2", "w3"]) {
      const shuffled = seededShuffle(options, 2, seed);
      expect(seededShuffle(options, 2, seed)).toEqual(shuffled);
      expect([...shuffled.choices].sort()).toEqual([...options].sort());
      expect(shuffled.choices[shuffled.correctChoiceIndex]).toBe("three");
    }
    expect(seededShuffle(options, 9, "w1").correctChoiceIndex).toBe(0);
  });
});

describe("typed answers", () => {
  const word = card("w", "apple", "תַּפּוּחַ", "תפוח עץ", "!!!");
  it.each([
    ["תפוח", "en_to_he", true],
    ["  תפוח עץ. ", "en_to_he", true],
    ["תפוחים", "en_to_he", false],
    ["", "en_to_he", false],
    ["   ", "en_to_he", false],
    ["?", "en_to_he", false],
    ["Apple!", "he_to_en", true],
    ["APPLE", "he_to_en", true],
    ["apples", "he_to_en", false],
    ["תפוח", "he_to_en", false],
  ] as const)("%j in %s is %s", (typed, direction, accepted) => {
    expect(checkFlashcardAnswer(typed, word, direction)).toBe(accepted);
  });
});

describe("examples and prices", () => {
  it.each([
    [50, [], 60],
    [50, [true, true, true, true, true, true, true, true, true, false], 60],
    [50, [true, true, true, true, true, true, true, false, false, false], 55],
    [50, [true, false], 50],
    [50, [true, true, true, false, false, false, false, false, false, false], 45],
    [50, [false, false], 40],
    [95, [true], 100],
    [5, [false], 1],
  ])("the level after %i and %j is %i", (level, flags, next) => expect(nextFlashcardLevel(level, flags)).toBe(next));

  it.each([
    [0, 0],
    [9, 0],
    [10, 10],
    [25, 20],
  ])("card %i is in the batch starting at %i", (index, start) => expect(exampleBatchStart(index)).toBe(start));

  it.each([
    ["deck", 1, 0.3],
    ["examples", 0, 0.3],
    ["examples", 30, 0.3],
    ["examples", 31, 0.6],
    ["examples", 45, 0.6],
    ["examples", 61, 0.9],
  ] as const)("%s of %i cards costs %f", (kind, cards, price) => expect(flashcardAiCost(kind, cards)).toBe(price));

  it.each([
    ["The word שלום is here", "auto"],
    ["hello", "ltr"],
    ["שלום", "rtl"],
    ["123 !", "fallback"],
  ])("%j reads %s", (text, direction) => expect(textDirectionOfText(text, "fallback")).toBe(direction));
});
