// The 16 basic colours (normal then bright), tuned to read on the viewer's dark background.
const basic = [
  "#1f2937", "#ef4444", "#22c55e", "#eab308", "#3b82f6", "#a855f7", "#06b6d4", "#d1d5db",
  "#6b7280", "#f87171", "#4ade80", "#facc15", "#60a5fa", "#c084fc", "#22d3ee", "#ffffff",
];

const hex = (n: number) => n.toString(16).padStart(2, "0");
const rgb = (r: number, g: number, b: number) => `#${hex(r)}${hex(g)}${hex(b)}`;

export const basicColor = (index: number) => basic[index]!;

// The 256-colour palette: 16 basic, a 6×6×6 cube, then 24 greys.
export function paletteColor(index: number): string | undefined {
  if (!Number.isInteger(index) || index < 0 || index > 255) return undefined;
  if (index < 16) return basic[index];
  if (index < 232) {
    const cube = index - 16;
    const level = (n: number) => (n === 0 ? 0 : 55 + n * 40);
    return rgb(level(Math.floor(cube / 36)), level(Math.floor(cube / 6) % 6), level(cube % 6));
  }
  const grey = 8 + (index - 232) * 10;
  return rgb(grey, grey, grey);
}

export function trueColor(r: number | undefined, g: number | undefined, b: number | undefined): string | undefined {
  const valid = (n: number | undefined): n is number => n !== undefined && Number.isInteger(n) && n >= 0 && n <= 255;
  return valid(r) && valid(g) && valid(b) ? rgb(r, g, b) : undefined;
}
