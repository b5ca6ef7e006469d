import type { LogLevel } from "../../lib/log-lines";

export const levelBadgeClass: Record<LogLevel, string> = {
  error: "bg-red-500/20 text-red-400",
  warn: "bg-yellow-500/20 text-yellow-300",
  info: "bg-blue-500/20 text-blue-300",
  debug: "bg-gray-500/20 text-gray-400",
  trace: "bg-purple-500/20 text-purple-300",
  unknown: "bg-gray-500/20 text-gray-400",
};
