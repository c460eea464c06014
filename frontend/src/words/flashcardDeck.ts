// One run of flashcards as pure state: every transition returns a new run and leaves its argument alone, so
// the screen can keep the history of visits and step back through it. Play mode adds points, a streak with
// milestone bonuses and a tolerance of misses that ends the run when it is used up.

export interface FlashcardCard {
  id: string;
  english: string;
  translations: string[];
}

export type FlashcardDirection = "en_to_he" | "he_to_en";
export type FlashcardOutcome = "knew" | "missed";
export type VisitOutcome = FlashcardOutcome | "unanswered";

export interface FlashcardVisit {
  cardIndex: number;
  outcome: VisitOutcome;
}

export interface FlashcardRun<C extends FlashcardCard = FlashcardCard> {
  deck: readonly C[];
  currentIndex: number;
  visitHistory: readonly FlashcardVisit[];
  flipped: boolean;
  answers: Readonly<Record<string, FlashcardOutcome>>;
  submitted: boolean;
  play: boolean;
  health: number;
  points: number;
  streak: number;
  lastGain: number;
  lastWasMilestone: boolean;
}

export const PLAY_RULES = {
  tolerance: 5,
  base: 1,
  firstMilestone: 3,
  milestoneEvery: 5,
  bonusLadder: [3, 5, 8],
} as const;

export function createFlashcardRun<C extends FlashcardCard>(deck: readonly C[], play = false): FlashcardRun<C> {
  return {
    deck,
    currentIndex: 0,
    visitHistory: deck.length > 0 ? [{ cardIndex: 0, outcome: "unanswered" }] : [],
    flipped: false,
    answers: {},
    submitted: false,
    play,
    health: PLAY_RULES.tolerance,
    points: 0,
    streak: 0,
    lastGain: 0,
    lastWasMilestone: false,
  };
}

export function toggleCardFace<C extends FlashcardCard>(run: FlashcardRun<C>): FlashcardRun<C> {
  return run.submitted ? run : { ...run, flipped: !run.flipped };
}

export function rateRevealedCard<C extends FlashcardCard>(run: FlashcardRun<C>, outcome: FlashcardOutcome): FlashcardRun<C> {
  return run.flipped && !run.submitted ? recordAnswer(run, outcome) : run;
}

const hasAnswer = (run: FlashcardRun, index: number) => {
  const card = run.deck[index];
  return card !== undefined && run.answers[card.id] !== undefined;
};

/** The first unanswered card after `index`, wrapping round and reaching `index` itself last; -1 when none. */
export function nextUnansweredIndex(run: FlashcardRun, index: number): number {
  const size = run.deck.length;
  for (let step = 1; step <= size; step++) {
    const candidate = (((index + step) % size) + size) % size;
    if (!hasAnswer(run, candidate)) return candidate;
  }
  return -1;
}

export function unansweredCount(run: FlashcardRun): number {
  let count = 0;
  for (let i = 0; i < run.deck.length; i++) if (!hasAnswer(run, i)) count++;
  return count;
}

export function isMilestone(streak: number): boolean {
  if (streak < PLAY_RULES.firstMilestone) return false;
  return (streak - PLAY_RULES.firstMilestone) % PLAY_RULES.milestoneEvery === 0;
}

export function milestonesReached(streak: number): number {
  if (streak < PLAY_RULES.firstMilestone) return 0;
  return Math.floor((streak - PLAY_RULES.firstMilestone) / PLAY_RULES.milestoneEvery) + 1;
}

export function milestoneBonus(n: number): number {
  if (n < 1) return 0;
  return PLAY_RULES.bonusLadder[Math.min(n, PLAY_RULES.bonusLadder.length) - 1];
}

export function nextMilestone(streak: number): number {
  if (streak < PLAY_RULES.firstMilestone) return PLAY_RULES.firstMilestone;
  return PLAY_RULES.firstMilestone + milestonesReached(streak) * PLAY_RULES.milestoneEvery;
}

export function recordAnswer<C extends FlashcardCard>(run: FlashcardRun<C>, outcome: FlashcardOutcome): FlashcardRun<C> {
  const card = run.deck[run.currentIndex];
  if (run.submitted || card === undefined) return run;
  const answers = { ...run.answers, [card.id]: outcome };
  const knew = outcome === "knew";
  const streak = run.play ? (knew ? run.streak + 1 : 0) : run.streak;
  const health = run.play && !knew ? run.health - 1 : run.health;
  const milestone = run.play && knew && isMilestone(streak);
  const gain = run.play && knew ? PLAY_RULES.base + (milestone ? milestoneBonus(milestonesReached(streak)) : 0) : 0;

  const answered = { ...run, answers };
  const next = nextUnansweredIndex(answered, run.currentIndex);
  const done = next === -1;

  const history = [...run.visitHistory];
  const last = history[history.length - 1];
  if (last && last.cardIndex === run.currentIndex) history[history.length - 1] = { cardIndex: run.currentIndex, outcome };
  else history.push({ cardIndex: run.currentIndex, outcome });
  if (!done) history.push({ cardIndex: next, outcome: "unanswered" });

  return {
    ...answered,
    currentIndex: done ? run.currentIndex : next,
    visitHistory: history,
    flipped: false,
    submitted: done || (run.play && health <= 0),
    streak,
    health,
    points: run.points + gain,
    lastGain: gain,
    lastWasMilestone: milestone,
  };
}

export function skipToNextCard<C extends FlashcardCard>(run: FlashcardRun<C>): FlashcardRun<C> {
  if (run.submitted) return run;
  const target = nextUnansweredIndex(run, run.currentIndex);
  if (target === -1 || target === run.currentIndex) return run;
  return {
    ...run,
    currentIndex: target,
    visitHistory: [...run.visitHistory, { cardIndex: target, outcome: "unanswered" }],
    flipped: false,
  };
}

export function submitRunEarly<C extends FlashcardCard>(run: FlashcardRun<C>): FlashcardRun<C> {
  return { ...run, submitted: true, flipped: false };
}

export interface RunSummary<C extends FlashcardCard> {
  knew: C[];
  missed: C[];
  unanswered: C[];
}

export function summarizeRun<C extends FlashcardCard>(run: FlashcardRun<C>): RunSummary<C> {
  const summary: RunSummary<C> = { knew: [], missed: [], unanswered: [] };
  for (const card of run.deck) {
    const answer = run.answers[card.id];
    (answer === "knew" ? summary.knew : answer === "missed" ? summary.missed : summary.unanswered).push(card);
  }
  return summary;
}

export interface MarkOnce {
  mark(accountId: string, wordId: string): void;
}

/** Sends a word's mark at most once while a call for it is pending or has succeeded; a failure may retry. */
export function createMarkOnce(
  mark: (accountId: string, wordId: string) => Promise<unknown>,
  onError: (error: unknown) => void,
): MarkOnce {
  const pending = new Set<string>();
  const marked = new Set<string>();
  return {
    mark(accountId, wordId) {
      if (pending.has(wordId) || marked.has(wordId)) return;
      pending.add(wordId);
      let sent: Promise<unknown>;
      try {
        sent = Promise.resolve(mark(accountId, wordId));
      } catch (error) {
        sent = Promise.reject(error);
      }
      sent.then(
        () => {
          pending.delete(wordId);
          marked.add(wordId);
        },
        (error: unknown) => {
          pending.delete(wordId);
          onError(error);
        },
      );
    },
  };
}
