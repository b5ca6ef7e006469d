import { describe, expect, it } from "vitest";
import { filterLogLines, levelCounts, normaliseLevel, parseLogLine, rawText, structuredMessage } from "./log-lines";

describe("level", () => {
  it.each([
    ["error", "error"],
    ["ERROR", "error"],
    ["warn", "warn"],
    ["WARNING", "warn"],
    ["Info", "info"],
    ["debug", "debug"],
    ["TRACE", "trace"],
    ["fatal", "unknown"],
    ["", "unknown"],
    [undefined, "unknown"],
    [3, "unknown"],
  ])("%j is %s", (level, expected) => {
    expect(normaliseLevel(level)).toBe(expected);
  });
});

describe("structured messages", () => {
  it.each([
    ['{"name":"api","msg":"started","pid":42,"hostname":"box"}', "[api] started (pid: 42, host: box)"],
    ['{"message":"ready","hostname":"box"}', "ready (host: box)"],
    ['{"msg":"first","message":"second"}', "first"],
    ['  {"name":"db"}', "[db]"],
    ['{"pid":7}', "(pid: 7)"],
    ["42", "42"],
    ['{"level":30,"time":1}', '{"level":30,"time":1}'],
    ['["name"]', '["name"]'],
    ["{not json", "{not json"],
    ["plain text", "plain text"],
  ])("%s reads %s", (message, expected) => {
    expect(structuredMessage(message)).toBe(expected);
  });
});

describe("parsed line", () => {
  it("keeps the level as received in the raw form and the parsed message", () => {
    const line = parseLogLine({ timestamp: "2026-01-01T00:00:00Z", level: "Warning", message: '{"msg":"low disk"}', source: "stderr" });
    expect(line).toEqual({
      timestamp: "2026-01-01T00:00:00Z",
      level: "warn",
      message: "low disk",
      raw: "[2026-01-01T00:00:00Z] [WARNING] low disk",
      searchText: "low disk",
    });
  });

  const lines = [
    { level: "info", message: "Server Started" },
    { level: "WARNING", message: "slow start" },
    { level: "fatal", message: "started badly" },
    { level: "error", message: "crash" },
  ].map((entry, index) => parseLogLine({ timestamp: `t${index}`, ...entry }));

  it.each([
    ["", "all", [0, 1, 2, 3]],
    ["START", "all", [0, 1, 2]],
    ["start", "warn", [1]],
    ["", "error", [3]],
    ["crash", "info", []],
  ] as const)("search %j with level %s shows lines %j", (search, level, expected) => {
    expect(filterLogLines(lines, search, level)).toEqual(expected.map((index) => lines[index]));
  });

  it("counts levels over all lines, an unknown level apart", () => {
    expect(levelCounts(lines)).toEqual({ error: 1, warn: 1, info: 1, debug: 0, trace: 0, unknown: 1 });
    expect(rawText(lines.slice(0, 2))).toBe("[t0] [INFO] Server Started\n[t1] [WARNING] slow start");
  });
});
