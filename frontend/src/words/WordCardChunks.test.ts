import { describe, expect, it } from "vitest";
import { chunkRows, columnCount, shownChunks, WHOLE_CHUNKS } from "./WordCardChunks";

describe("chunks of word cards", () => {
  it.each([
    ["262px 262px 262px 262px", 4],
    ["1040px", 1],
    ["  300.5px 300.5px  ", 2],
    ["repeat(auto-fill, minmax(240px, 1fr))", 1],
    ["none", 1],
    ["", 1],
  ])("reads the columns of %j as %i", (template, columns) => {
    expect(columnCount(template)).toBe(columns);
  });

  it("cuts the rows in chunks of whole grid rows, the last one short", () => {
    const rows = Array.from({ length: 10 }, (_, i) => i);
    expect(chunkRows(rows, 3, 2)).toEqual([[0, 1, 2, 3, 4, 5], [6, 7, 8, 9]]);
    expect(chunkRows(rows, 1, 4)).toEqual([[0, 1, 2, 3], [4, 5, 6, 7], [8, 9]]);
    expect(chunkRows([], 4)).toEqual([]);
  });

  it.each([
    ["a long listing: the chunks near the visible part", 12, [5, 6], null, true, [5, 6]],
    ["and the one holding the focus", 12, [5, 6], 1, true, [1, 5, 6]],
    ["no chunk beyond the listing", 12, [11, 12, 13], null, true, [11]],
    ["a short listing whole", WHOLE_CHUNKS, [0], null, true, [0, 1, 2, 3]],
    ["every chunk while the grid has no layout", 6, [], null, false, [0, 1, 2, 3, 4, 5]],
  ])("draws %s", (_, count, near, focused, laidOut, shown) => {
    expect([...shownChunks(count, new Set(near), focused, laidOut)].sort((a, b) => a - b)).toEqual(shown);
  });
});
