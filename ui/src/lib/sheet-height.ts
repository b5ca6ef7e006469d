export interface HeightLimits {
  min: number;
  max: number;
}

// The sheet's height in percent of the window: the height when the drag began plus the
// distance dragged upward, within the limits.
export function draggedHeight(startHeight: number, startY: number, currentY: number, windowHeight: number, { min, max }: HeightLimits): number {
  const dragged = windowHeight > 0 ? ((startY - currentY) / windowHeight) * 100 : 0;
  return Math.min(max, Math.max(min, startHeight + dragged));
}
