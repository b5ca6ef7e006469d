import { describe, expect, it } from "vitest";
import { renderTerminalText, type TextStyle } from "./terminal-text";

const ESC = "\x1b";
const red = "#ef4444";
const plain = (text: string) => [{ text, style: {} }];

describe("terminal text", () => {
  it.each<[string, string, { text: string; style: TextStyle }[]]>([
    ["plain text", "hello world", plain("hello world")],
    ["a foreground colour and reset", `${ESC}[31mred${ESC}[0m plain`, [{ text: "red", style: { color: red } }, { text: " plain", style: {} }]],
    ["bright background and bold", `${ESC}[1;102mok`, [{ text: "ok", style: { fontWeight: "bold", backgroundColor: "#4ade80" } }]],
    ["256 colours", `${ESC}[38;5;196;48;5;244mx`, [{ text: "x", style: { color: "#ff0000", backgroundColor: "#808080" } }]],
    ["true colour", `${ESC}[38;2;1;2;3mx`, [{ text: "x", style: { color: "#010203" } }]],
    ["an empty SGR resets", `${ESC}[31ma${ESC}[mb`, [{ text: "a", style: { color: red } }, { text: "b", style: {} }]],
    ["default foreground keeps the background", `${ESC}[31;44ma${ESC}[39mb`,
      [{ text: "a", style: { color: red, backgroundColor: "#3b82f6" } }, { text: "b", style: { backgroundColor: "#3b82f6" } }]],
    ["a carriage return overwrites the start", "Progress 10%\rDone", plain("Doneress 10%")],
    ["CR LF ends the line without overwriting", "one\r\ntwo", plain("one\ntwo")],
    ["backspaces remove the characters before them", "abc\b\bd", plain("ad")],
    ["a backspace acts on the character, not on an escape", `ab${ESC}[31m\bc`, [{ text: "a", style: {} }, { text: "c", style: { color: red } }]],
    ["a backspace at the start of a line removes nothing", "\bx", plain("x")],
    ["cursor moves and erases are dropped", `${ESC}[2K${ESC}[1Gtext${ESC}[3A`, plain("text")],
    ["a title sequence ended by BEL is dropped", `${ESC}]0;my title\x07after`, plain("after")],
    ["a title sequence ended by ST is dropped", `${ESC}]2;t${ESC}\\after`, plain("after")],
    ["charset selection and lone controls are dropped", `${ESC}(Ba\x07b${ESC}`, plain("ab")],
    ["an emoji is one character for a backspace", "ok👍\b!", plain("ok!")],
  ])("%s", (_, text, expected) => {
    expect(renderTerminalText(text)).toEqual(expected);
  });
});
