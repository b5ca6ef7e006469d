// Selected rows are positions in the filtered list as displayed.
export interface ClickModifiers {
  shift: boolean;
  // Ctrl, or Cmd on a Mac.
  toggle: boolean;
}

export function nextSelection(selected: ReadonlySet<number>, position: number, { shift, toggle }: ClickModifiers): Set<number> {
  if (shift && selected.size > 0) {
    const anchor = Math.max(...selected);
    const next = new Set(selected);
    for (let at = Math.min(anchor, position); at <= Math.max(anchor, position); at++) next.add(at);
    return next;
  }
  if (toggle) {
    const next = new Set(selected);
    if (!next.delete(position)) next.add(position);
    return next;
  }
  return new Set([position]);
}

// The selected lines in ascending position; positions past the end of the list yield nothing.
export function selectedLines<T>(lines: readonly T[], selected: ReadonlySet<number>): T[] {
  return [...selected].sort((a, b) => a - b).flatMap((position) => (position < lines.length ? [lines[position]!] : []));
}
