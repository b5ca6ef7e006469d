import { memo, type MouseEvent } from "react";
import type { LogLine } from "../../lib/log-lines";
import { levelBadgeClass } from "./log-level-style";
import { TerminalText } from "./TerminalText";

// The height of a row without wrapping, in pixels (a wrapped row is measured).
export const ROW_HEIGHT = 20;

export interface LogRowProps {
  line: LogLine;
  position: number;
  // Hands the drawn row to the list, which measures its height.
  measure?: (element: HTMLElement | null) => void;
  // The number of rows in the whole list, for assistive technology that sees only the drawn ones.
  count: number;
  selected: boolean;
  wrap: boolean;
  onClick(position: number, event: MouseEvent): void;
}

function LogRowView({ line, position, measure, count, selected, wrap, onClick }: LogRowProps) {
  return (
    <div ref={measure} data-index={position} role="option" aria-selected={selected} aria-posinset={position + 1} aria-setsize={count}
      style={wrap ? undefined : { height: ROW_HEIGHT }} onClick={(event) => onClick(position, event)}
      className={`flex cursor-pointer select-text items-start gap-2 border-l-2 px-2 py-0.5 hover:bg-white/5 ${wrap ? "" : "w-max min-w-full overflow-hidden"} ${
        selected ? "border-blue-400 bg-blue-500/15" : "border-transparent"
      }`}>
      <span className="w-10 shrink-0 select-none text-right text-gray-500">{position + 1}</span>
      <span className={`shrink-0 rounded px-1 text-[10px] font-semibold leading-4 ${levelBadgeClass[line.level]}`}>
        {line.level.toUpperCase()}
      </span>
      <span className={`min-w-0 ${wrap ? "whitespace-pre-wrap break-all" : "whitespace-pre"}`}>
        <TerminalText text={line.message} />
      </span>
    </div>
  );
}

// While a search narrows the list, rows whose props did not change are not drawn again.
export const LogRow = memo(LogRowView);
