// The play instrument: the tolerance gauge, the streak vernier running to the next milestone, and the
// points counter on digit drums.
import { useEffect, useRef, useState } from "react";
import { useDictionary } from "../foundation/dictionary";
import { isMilestone, nextMilestone, PLAY_RULES, type FlashcardRun } from "./flashcardDeck";

const TICKS = [0, 25, 50, 75, 100];

/** Where the streak stands between the last milestone (0) and the next (1). */
export function vernierPosition(streak: number): number {
  const next = nextMilestone(streak);
  const start = isMilestone(streak) && streak > 0 ? streak : next === PLAY_RULES.firstMilestone ? next - 3 : next - 5;
  return Math.min(1, Math.max(0, (streak - start) / Math.max(1, next - start)));
}

export function PlayHud({ run }: { run: FlashcardRun }) {
  const t = useDictionary();
  const [cutting, setCutting] = useState<number | null>(null);
  const [locked, setLocked] = useState(false);
  const previous = useRef({ health: run.health, points: run.points });

  useEffect(() => {
    const before = previous.current;
    previous.current = { health: run.health, points: run.points };
    const timers: Array<ReturnType<typeof setTimeout>> = [];
    if (run.health < before.health) {
      setCutting(run.health);
      timers.push(setTimeout(() => setCutting(null), 700));
    }
    if (run.points > before.points && run.lastWasMilestone) {
      setLocked(true);
      timers.push(setTimeout(() => setLocked(false), 900));
    }
    return () => timers.forEach(clearTimeout);
  }, [run.health, run.points, run.lastWasMilestone]);

  const digits = String(run.points).padStart(2, "0").split("").map(Number);
  return (
    <div className="play-instrument">
      <div className="play-gauge">
        <span className="play-gauge-label">{t.playTolerance}</span>
        <div className="play-tolerance" role="meter" aria-valuenow={run.health} aria-valuemin={0} aria-valuemax={PLAY_RULES.tolerance} aria-label={t.playTolerance}>
          {Array.from({ length: PLAY_RULES.tolerance }, (_, i) => (
            <span key={i} className={["play-grad", i >= run.health ? "spent" : "", cutting === i ? "cutting" : ""].filter(Boolean).join(" ")} />
          ))}
        </div>
      </div>
      <div className="play-gauge play-vernier">
        <span className="play-gauge-label">{t.playStreakLabel}</span>
        <div className={locked ? "play-scale locked" : "play-scale"}>
          {TICKS.map((at) => (
            <span key={at} className={at === 0 || at === 100 ? "play-tick major" : "play-tick"} style={{ insetInlineStart: `${at}%` }} />
          ))}
          <span className="play-tick-num" style={{ insetInlineStart: "100%" }}>
            {nextMilestone(run.streak)}
          </span>
          <span className="play-index" style={{ insetInlineStart: `${vernierPosition(run.streak) * 100}%` }} />
          {locked ? <span className="play-bonus">+{run.lastGain - PLAY_RULES.base}</span> : null}
        </div>
      </div>
      <div className="play-gauge">
        <span className="play-gauge-label">{t.playCount}</span>
        <div className="play-counter" aria-label={t.playPoints(run.points)}>
          {digits.map((digit, i) => (
            <span key={digits.length - i} className="play-drum" aria-hidden="true">
              <span className="play-drum-strip" style={{ transform: `translateY(-${digit * 10}%)` }}>
                {"0123456789".split("").map((d) => (
                  <span key={d}>{d}</span>
                ))}
              </span>
            </span>
          ))}
          <span className="play-counter-unit">{t.playPointsUnit}</span>
        </div>
      </div>
    </div>
  );
}
