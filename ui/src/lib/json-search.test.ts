import { describe, expect, it } from "vitest";
import { filterJson } from "./json-search";

const record = {
  name: "web",
  port: 8080,
  env: { LOG_LEVEL: "debug", TOKEN: "x" },
  args: ["--verbose", "--port", "8080"],
  health: { path: "/health", interval: 10 },
};

describe("JSON search", () => {
  it.each([
    ["an empty term shows everything", "", record],
    ["a value match keeps its member", "WEB", { name: "web" }],
    ["a nested value keeps only the matching path", "debug", { env: { LOG_LEVEL: "debug" } }],
    ["a key match keeps the whole value", "env", { env: { LOG_LEVEL: "debug", TOKEN: "x" } }],
    ["array members are filtered by their text", "verbose", { args: ["--verbose"] }],
    ["a number matches by its text", "8080", { port: 8080, args: ["8080"] }],
    ["no match shows an empty object", "nothing", {}],
  ])("%s", (_, term, expected) => {
    expect(filterJson(record, term)).toEqual(expected);
  });

  it("filters a top-level array and leaves the data unchanged", () => {
    const list = [{ name: "a" }, { name: "b", tags: ["x", "y"] }];
    expect(filterJson(list, "y")).toEqual([{ tags: ["y"] }]);
    expect(list[1]).toEqual({ name: "b", tags: ["x", "y"] });
  });
});
