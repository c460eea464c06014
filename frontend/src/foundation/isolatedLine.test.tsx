import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { dictionaryFor } from "./dictionary";
import { isolatedLine } from "./isolatedLine";

afterEach(cleanup);

describe("a line that holds a learner's or a stored text", () => {
  const en = dictionaryFor("en");
  const he = dictionaryFor("he");
  it.each([
    ["an English line with a Hebrew answer", () => isolatedLine((mark) => en.acceptedAnswer(mark("ב־1789", "rtl"))), "Answer: ב־1789", [["ב־1789", "rtl"]]],
    ["a Hebrew line with an English section title", () => isolatedLine((mark) => he.derivedSectionMinutesValue(mark("Reading"), 12)), he.derivedSectionMinutesValue("Reading", 12), [["Reading", ""]]],
    ["a line with its part at the very start", () => isolatedLine((mark) => `${mark("Storm")} · 3`), "Storm · 3", [["Storm", ""]]],
    ["a line with no part", () => isolatedLine(() => "Nothing stored"), "Nothing stored", []],
  ])("%s reads as the dictionary writes it, each part isolated in its own direction", (_, build, text, parts) => {
    const { container } = render(<p>{build()}</p>);
    expect(container.textContent).toBe(text);
    expect([...container.querySelectorAll("bdi")].map((bdi) => [bdi.textContent, bdi.dir])).toEqual(parts);
  });
});
