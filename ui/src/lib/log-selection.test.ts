import { describe, expect, it } from "vitest";
import { nextSelection, selectedLines } from "./log-selection";

const plain = { shift: false, toggle: false };
const ctrl = { shift: false, toggle: true };
const shift = { shift: true, toggle: false };

describe("selection", () => {
  it.each([
    ["a plain click selects only the clicked line", [1, 4], 2, plain, [2]],
    ["ctrl adds a line", [1], 3, ctrl, [1, 3]],
    ["ctrl removes a selected line", [1, 3], 3, ctrl, [1]],
    ["shift with a selection adds up to the highest selected line", [1, 4], 7, shift, [1, 4, 5, 6, 7]],
    ["shift below the selection adds down from the highest", [5, 6], 2, shift, [2, 3, 4, 5, 6]],
    ["shift with no selection selects only the clicked line", [], 4, shift, [4]],
  ])("%s", (_, before, position, modifiers, after) => {
    expect([...nextSelection(new Set(before), position, modifiers)].sort((a, b) => a - b)).toEqual(after);
  });

  it("yields the selected lines in ascending order and skips positions past the end", () => {
    expect(selectedLines(["a", "b", "c"], new Set([2, 0, 9]))).toEqual(["a", "c"]);
  });
});
