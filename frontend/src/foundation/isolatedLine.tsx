// Lines that join the interface's words with a learner's, a model's or a stored text: each such text is isolated
// in the line, so that the text keeps its own direction and the line keeps the interface's.
import { Fragment, type ReactNode } from "react";
import type { TextDirection } from "./text";

// Stands for a marked part while the dictionary builds the line; no text of either kind holds it.
const MARK = "\u0000";

/**
 * The line a dictionary text builds, with every part passed through `mark` isolated in a `bdi`: in `dir`
 * when given, else in the direction of its own first strong letter.
 */
export function isolatedLine(build: (mark: (part: string, dir?: TextDirection | "auto") => string) => string): ReactNode[] {
  const parts: Array<{ text: string; dir?: TextDirection | "auto" }> = [];
  const line = build((text, dir) => {
    parts.push({ text, dir });
    return `${MARK}${parts.length - 1}${MARK}`;
  });
  return line.split(MARK).map((piece, i) => {
    if (i % 2 === 0) return <Fragment key={i}>{piece}</Fragment>;
    const part = parts[Number(piece)];
    return (
      <bdi key={i} dir={part.dir}>
        {part.text}
      </bdi>
    );
  });
}
