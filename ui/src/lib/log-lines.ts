import { isRecord } from "./is-record";
import type { LogEntry } from "../api/types";

export type LogLevel = "error" | "warn" | "info" | "debug" | "trace" | "unknown";
export type LevelFilter = "all" | Exclude<LogLevel, "unknown">;

// The levels the filter menu offers, in its order; "unknown" has no entry of its own.
export const filterLevels: Exclude<LogLevel, "unknown">[] = ["error", "warn", "info", "debug", "trace"];

export interface LogLine {
  timestamp: string;
  level: LogLevel;
  message: string;
  raw: string;
  // The message lower-cased once, for the search on every keystroke.
  searchText: string;
}

const levelAliases: Record<string, LogLevel> = {
  error: "error",
  warn: "warn",
  warning: "warn",
  info: "info",
  debug: "debug",
  trace: "trace",
};

const textOf = (value: unknown): string =>
  value == null ? "" : typeof value === "object" ? JSON.stringify(value) : String(value);

export function normaliseLevel(level: unknown): LogLevel {
  return levelAliases[textOf(level).toLowerCase()] ?? "unknown";
}

const present = (value: unknown) => value !== undefined && value !== null;

// A JSON object written by a structured logger reads as "[name] msg (pid: 1, host: h)".
export function structuredMessage(message: string): string {
  // Only an object can carry the known fields; anything else is shown as it came.
  if (!message.trimStart().startsWith("{")) return message;
  let fields: unknown;
  try {
    fields = JSON.parse(message);
  } catch {
    return message;
  }
  if (!isRecord(fields)) return message;
  const parts: string[] = [];
  if (present(fields.name)) parts.push(`[${textOf(fields.name)}]`);
  const text = present(fields.msg) ? fields.msg : fields.message;
  if (present(text)) parts.push(textOf(text));
  const context: string[] = [];
  if (present(fields.pid)) context.push(`pid: ${textOf(fields.pid)}`);
  if (present(fields.hostname)) context.push(`host: ${textOf(fields.hostname)}`);
  if (context.length > 0) parts.push(`(${context.join(", ")})`);
  return parts.length > 0 ? parts.join(" ") : message;
}

export function parseLogLine(entry: LogEntry): LogLine {
  const timestamp = textOf(entry.timestamp);
  const message = structuredMessage(textOf(entry.message));
  return {
    timestamp,
    level: normaliseLevel(entry.level),
    message,
    searchText: message.toLowerCase(),
    raw: `[${timestamp}] [${textOf(entry.level).toUpperCase()}] ${message}`,
  };
}

export function filterLogLines(lines: LogLine[], search: string, level: LevelFilter): LogLine[] {
  const needle = search.toLowerCase();
  if (!needle && level === "all") return lines;
  return lines.filter(
    (line) => (level === "all" || line.level === level) && (!needle || line.searchText.includes(needle)),
  );
}

// Taken over every line, whatever the filter shows.
export function levelCounts(lines: LogLine[]): Record<LogLevel, number> {
  const counts: Record<LogLevel, number> = { error: 0, warn: 0, info: 0, debug: 0, trace: 0, unknown: 0 };
  for (const line of lines) counts[line.level]++;
  return counts;
}

export const rawText = (lines: LogLine[]) => lines.map((line) => line.raw).join("\n");
