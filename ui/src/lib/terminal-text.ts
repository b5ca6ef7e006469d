import { basicColor, paletteColor, trueColor } from "./terminal-colors";

// Text written for a terminal, reduced to what a terminal would show: SGR colours become styles,
// every other escape sequence is dropped, and carriage returns and backspaces act on the visible
// characters of the line. The result is plain data; the page renders it as text, never as markup.

export interface TextStyle {
  color?: string;
  backgroundColor?: string;
  fontWeight?: "bold";
}

export interface StyledSegment {
  text: string;
  style: TextStyle;
}

interface Cell {
  char: string;
  style: TextStyle;
}

const ESC = "\x1b";
const BEL = "\x07";

// SGR parameters applied to the current style; unknown ones are ignored.
function applySgr(style: TextStyle, parameters: string): TextStyle {
  const codes = parameters === "" ? [0] : parameters.split(/[;:]/).map((part) => (part === "" ? 0 : Number(part)));
  let next = { ...style };
  for (let i = 0; i < codes.length; i++) {
    const code = codes[i]!;
    if (code === 0) next = {};
    else if (code === 1) next.fontWeight = "bold";
    else if (code === 22) delete next.fontWeight;
    else if (code >= 30 && code <= 37) next.color = basicColor(code - 30);
    else if (code >= 90 && code <= 97) next.color = basicColor(code - 90 + 8);
    else if (code === 39) delete next.color;
    else if (code >= 40 && code <= 47) next.backgroundColor = basicColor(code - 40);
    else if (code >= 100 && code <= 107) next.backgroundColor = basicColor(code - 100 + 8);
    else if (code === 49) delete next.backgroundColor;
    else if (code === 38 || code === 48) {
      const key = code === 38 ? "color" : "backgroundColor";
      let value: string | undefined;
      if (codes[i + 1] === 5) {
        value = paletteColor(codes[i + 2]!);
        i += 2;
      } else if (codes[i + 1] === 2) {
        value = trueColor(codes[i + 2], codes[i + 3], codes[i + 4]);
        i += 4;
      } else {
        // Without a known colour form the rest of the sequence cannot be read safely.
        break;
      }
      if (value) next[key] = value;
    }
  }
  return next;
}

// Index just past the string terminator (BEL or ESC \) of an OSC, DCS or similar string.
function endOfControlString(text: string, from: number): number {
  for (let i = from; i < text.length; i++) {
    if (text[i] === BEL) return i + 1;
    if (text[i] === ESC && text[i + 1] === "\\") return i + 2;
  }
  return text.length;
}

export function renderTerminalText(text: string): StyledSegment[] {
  // Most log lines carry no control character at all.
  if (!/[\x00-\x08\x0b-\x1f\x7f]/.test(text)) return text ? [{ text, style: {} }] : [];
  const lines: Cell[][] = [[]];
  let line = lines[0]!;
  let column = 0;
  let style: TextStyle = {};

  for (let i = 0; i < text.length; ) {
    const char = text[i]!;
    if (char === ESC) {
      const kind = text[i + 1];
      if (kind === "[") {
        // CSI: parameter and intermediate bytes, then one final byte in @..~.
        let end = i + 2;
        while (end < text.length && !/[@-~]/.test(text[end]!)) end++;
        if (text[end] === "m") style = applySgr(style, text.slice(i + 2, end));
        i = end + 1;
      } else if (kind === "]" || kind === "P" || kind === "X" || kind === "^" || kind === "_") {
        i = endOfControlString(text, i + 2);
      } else if (kind !== undefined && "()*+#%".includes(kind)) {
        i += 3;
      } else {
        i += 2;
      }
      continue;
    }
    // A character outside the basic plane is one cell, not two halves.
    const visible = String.fromCodePoint(text.codePointAt(i)!);
    i += visible.length;
    if (char === "\n") {
      line = [];
      lines.push(line);
      column = 0;
    } else if (char === "\r") {
      column = 0;
    } else if (char === "\b") {
      if (column > 0) {
        line.splice(column - 1, 1);
        column--;
      }
    } else if (char === "\t" || (char >= " " && char !== "\x7f")) {
      line[column++] = { char: visible, style };
    }
    // Any other control character has no visible form.
  }
  return toSegments(lines);
}

const sameStyle = (a: TextStyle, b: TextStyle) =>
  a.color === b.color && a.backgroundColor === b.backgroundColor && a.fontWeight === b.fontWeight;

function toSegments(lines: Cell[][]): StyledSegment[] {
  const segments: StyledSegment[] = [];
  const append = (char: string, style: TextStyle) => {
    const last = segments.at(-1);
    if (last && sameStyle(last.style, style)) last.text += char;
    else segments.push({ text: char, style });
  };
  lines.forEach((cells, index) => {
    if (index > 0) append("\n", segments.at(-1)?.style ?? {});
    for (const cell of cells) append(cell.char, cell.style);
  });
  return segments;
}
