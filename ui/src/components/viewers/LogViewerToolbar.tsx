import type { ComponentProps } from "react";
import { filterLevels, type LevelFilter, type LogLevel } from "../../lib/log-lines";
import { CopyIcon, DownloadIcon, PauseIcon, PlayIcon, RefreshIcon, SearchIcon, WrapIcon } from "../icons";

export const lineCountChoices = [50, 100, 200, 500, 1000] as const;

const levelNames: Record<Exclude<LogLevel, "unknown">, string> = {
  error: "Error",
  warn: "Warn",
  info: "Info",
  debug: "Debug",
  trace: "Trace",
};

export interface LogViewerToolbarProps {
  serviceName: string;
  shown: number;
  total: number;
  filtering: boolean;
  search: string;
  onSearch(search: string): void;
  level: LevelFilter;
  onLevel(level: LevelFilter): void;
  counts: Record<LogLevel, number>;
  lineCount: number;
  onLineCount(count: number): void;
  wrap: boolean;
  onToggleWrap(): void;
  autoRefresh: boolean;
  onToggleAutoRefresh(): void;
  loading: boolean;
  onRefresh(): void;
  selectedCount: number;
  onCopySelected(): void;
  onClearSelection(): void;
  onCopyAll(): void;
  onDownload(): void;
}

function ToolButton({ active, className = "", ...props }: ComponentProps<"button"> & { active?: boolean }) {
  return (
    <button type="button" aria-label={props.title} aria-pressed={active}
      className={`rounded p-1.5 text-gray-300 hover:bg-white/10 disabled:opacity-50 ${active ? "bg-white/15 text-white" : ""} ${className}`}
      {...props} />
  );
}

const selectClass = "rounded border border-white/15 bg-gray-800 px-2 py-1 text-xs text-gray-100";

export function LogViewerToolbar(props: LogViewerToolbarProps) {
  const { serviceName, shown, total, filtering, counts, selectedCount } = props;
  // Three groups: the title, the filters and the buttons. Narrower than a large screen, the
  // filters take a row of their own under the other two, so no single button wraps alone.
  return (
    <header className="flex flex-wrap items-center gap-x-2 gap-y-2 border-b border-white/10 px-3 py-2 pr-10">
      <div className="flex min-w-0 flex-1 items-center gap-2">
        <h2 className="truncate font-semibold text-gray-100">{serviceName}</h2>
        <span className="shrink-0 whitespace-nowrap rounded bg-white/10 px-2 py-0.5 text-xs text-gray-300">
          {filtering ? `${shown} of ${total} lines` : `${total} lines`}
        </span>
      </div>
      <div className="order-last flex w-full min-w-0 items-center gap-2 lg:order-none lg:w-auto">
        <label className="relative flex min-w-0 flex-1 items-center lg:flex-none">
          <SearchIcon className="pointer-events-none absolute left-2 h-3.5 w-3.5 text-gray-500" />
          <input type="search" spellCheck={false} value={props.search} placeholder="Search logs..." aria-label="Search logs" onChange={(event) => props.onSearch(event.target.value)}
            className="w-full min-w-0 rounded border border-white/15 bg-gray-800 py-1 pl-7 pr-2 text-xs text-gray-100 placeholder:text-gray-500 lg:w-56" />
        </label>
        <select aria-label="Level" value={props.level} className={selectClass} onChange={(event) => props.onLevel(event.target.value as LevelFilter)}>
          <option value="all">All levels</option>
          {filterLevels.map((level) => (
            <option key={level} value={level}>{`${levelNames[level]} (${counts[level]})`}</option>
          ))}
        </select>
        <select aria-label="Lines" value={props.lineCount} className={selectClass} onChange={(event) => props.onLineCount(Number(event.target.value))}>
          {lineCountChoices.map((count) => (
            <option key={count} value={count}>{count}</option>
          ))}
        </select>
      </div>
      <div className="flex shrink-0 items-center gap-0.5" role="group" aria-label="Log actions">
        <ToolButton title="Toggle line wrapping" active={props.wrap} onClick={props.onToggleWrap}><WrapIcon /></ToolButton>
        <ToolButton title="Toggle auto-refresh" active={props.autoRefresh} onClick={props.onToggleAutoRefresh}>
          {props.autoRefresh ? <PauseIcon /> : <PlayIcon />}
        </ToolButton>
        <ToolButton title="Refresh logs" disabled={props.loading} onClick={props.onRefresh}>
          <RefreshIcon className={`h-4 w-4 ${props.loading ? "animate-spin" : ""}`} />
        </ToolButton>
        {selectedCount > 0 && (
          <>
            <ToolButton title={`Copy ${selectedCount} selected lines`} onClick={props.onCopySelected}>
              <span className="flex items-center gap-1 text-xs"><CopyIcon />{selectedCount}</span>
            </ToolButton>
            <ToolButton title="Clear selection" onClick={props.onClearSelection}><span className="px-1 text-sm leading-4">×</span></ToolButton>
          </>
        )}
        <ToolButton title="Copy all logs" onClick={props.onCopyAll}><CopyIcon /></ToolButton>
        <ToolButton title="Download logs" onClick={props.onDownload}><DownloadIcon /></ToolButton>
      </div>
    </header>
  );
}
