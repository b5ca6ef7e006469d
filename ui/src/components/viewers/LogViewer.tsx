import { useCallback, useMemo, useRef, useState, type MouseEvent } from "react";
import { toast } from "sonner";
import type { LogEntry } from "../../api/types";
import { copyText } from "../../lib/clipboard";
import { downloadText } from "../../lib/download-text";
import { filterLogLines, levelCounts, parseLogLine, rawText, type LevelFilter } from "../../lib/log-lines";
import { nextSelection, selectedLines } from "../../lib/log-selection";
import { LogRow } from "./LogRow";
import { LogViewerFooter } from "./LogViewerFooter";
import { LogViewerToolbar } from "./LogViewerToolbar";
import { useLogList } from "./useLogList";

export interface LogViewerProps {
  serviceName: string;
  logs: LogEntry[];
  loading: boolean;
  onRefresh(): void;
  lineCount: number;
  onLineCountChange(count: number): void;
  autoRefresh: boolean;
  onAutoRefreshChange(on: boolean): void;
  // Line wrapping, when the caller keeps it across openings; else the viewer's own.
  wrap?: boolean;
  onWrapChange?(wrap: boolean): void;
}

const noSelection: ReadonlySet<number> = new Set();

export function LogViewer(props: LogViewerProps) {
  const { serviceName, logs, loading, onRefresh, lineCount, onLineCountChange, autoRefresh, onAutoRefreshChange } = props;
  const [search, setSearch] = useState("");
  const [level, setLevel] = useState<LevelFilter>("all");
  const [ownWrap, setOwnWrap] = useState(false);
  const wrap = props.wrap ?? ownWrap;
  const toggleWrap = () => (props.onWrapChange ? props.onWrapChange(!wrap) : setOwnWrap(!wrap));
  const [selected, setSelected] = useState<ReadonlySet<number>>(noSelection);

  const lines = useMemo(() => logs.map(parseLogLine), [logs]);
  const counts = useMemo(() => levelCounts(lines), [lines]);
  const filtered = useMemo(() => filterLogLines(lines, search, level), [lines, search, level]);
  const filtering = search !== "" || level !== "all";
  const scroller = useRef<HTMLDivElement>(null);
  const { virtualizer, items, totalSize, onScroll } = useLogList(scroller, filtered, wrap);

  const onRowClick = useCallback((position: number, event: MouseEvent) => {
    const modifiers = { shift: event.shiftKey, toggle: event.ctrlKey || event.metaKey };
    // A shift-click would otherwise also select the page's text between the two rows.
    if (modifiers.shift) window.getSelection()?.removeAllRanges();
    setSelected((was) => nextSelection(was, position, modifiers));
  }, []);

  const copyAll = async () => {
    if (await copyText(rawText(filtered))) toast.success("All logs copied to clipboard");
  };
  const copySelected = async () => {
    const chosen = selectedLines(filtered, selected);
    if (chosen.length === 0) return;
    if (await copyText(rawText(chosen))) toast.success(`${chosen.length} lines copied to clipboard`);
  };
  const download = () => {
    downloadText(`${serviceName}-logs-${Date.now()}.log`, rawText(filtered));
    toast.success(`Downloaded logs for ${serviceName}`);
  };

  return (
    <div className="flex h-full min-h-0 flex-col bg-gray-900 font-mono text-xs text-gray-200">
      <LogViewerToolbar serviceName={serviceName} shown={filtered.length} total={lines.length} filtering={filtering}
        search={search} onSearch={setSearch} level={level} onLevel={setLevel} counts={counts}
        lineCount={lineCount} onLineCount={onLineCountChange} wrap={wrap} onToggleWrap={toggleWrap}
        autoRefresh={autoRefresh} onToggleAutoRefresh={() => onAutoRefreshChange(!autoRefresh)}
        loading={loading} onRefresh={onRefresh} selectedCount={selected.size}
        onCopySelected={() => void copySelected()} onClearSelection={() => setSelected(noSelection)}
        onCopyAll={() => void copyAll()} onDownload={download} />
      {/* Contained, a change of the rows lays out and paints only the list. */}
      <div ref={scroller} onScroll={onScroll} role="listbox" aria-multiselectable="true" aria-label={`Logs of ${serviceName}`}
        className="min-h-0 flex-1 overflow-auto [contain:strict]">
        {filtered.length === 0 ? (
          <p className="p-6 text-center text-gray-500">{filtering && lines.length > 0 ? "No logs match your filters" : "No logs available"}</p>
        ) : (
          // Only the rows in view (and a few around them) are drawn, at their measured offsets.
          // Keyed by position, so scrolling and searching reuse the rows' elements.
          <div className={`relative ${wrap ? "w-full" : "w-max min-w-full"}`} style={{ height: totalSize }}>
            <div className={wrap ? "w-full" : "w-max min-w-full"} style={{ transform: `translateY(${items[0]?.start ?? 0}px)` }}>
              {items.map((item) => (
                <LogRow key={item.key} line={filtered[item.index]!} position={item.index} measure={virtualizer.measureElement}
                  count={filtered.length} selected={selected.has(item.index)} wrap={wrap} onClick={onRowClick} />
              ))}
            </div>
          </div>
        )}
      </div>
      <LogViewerFooter autoRefresh={autoRefresh} shown={filtered.length} selected={selected.size} />
    </div>
  );
}
