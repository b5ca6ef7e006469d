import { describe, expect, it } from "vitest";
import { apiServerProblem, deriveSyncServer } from "./sync-server";

describe("sync server derivation", () => {
  it.each([
    ["https://api.cloud.example.com:8443/v1/", "https://sync.cloud.example.com:8443"],
    ["https://api.example.com", "https://sync.example.com"],
    ["http://example.com:8080/api", "http://sync.example.com:8080"],
    ["https://example.com", "https://sync.example.com"],
    ["http://localhost:3000/api", "http://localhost:3000/api"],
    ["http://localhost", "http://localhost"],
    ["http://127.0.0.1:7392", "http://127.0.0.1:7392"],
    ["https://10.1.2.3/api", "https://10.1.2.3/api"],
    ["http://[::1]:8080", "http://[::1]:8080"],
    ["not a url", "not a url"],
    ["", ""],
  ])("%j gives %j", (apiServer, expected) => {
    expect(deriveSyncServer(apiServer)).toBe(expected);
  });
});

describe("API server refusals", () => {
  const policy = "the page's security policy allows https addresses and http://localhost only";
  it.each([
    ["", "", "Enter the API server under Advanced"],
    ["   ", "", "Enter the API server under Advanced"],
    ["https://api.cloud.example.com", "", null],
    ["http://localhost:8300", "", null],
    ["http://127.0.0.1:7392", "http://127.0.0.1:7392", null],
    ["http://127.0.0.1:8300", "", policy],
    ["http://api.cloud.example.com", "", policy],
    ["api.cloud.example.com", "", "is not a web address"],
    ["ftp://files.example.com", "", "must be an https address"],
  ])("%j with the build's origin %j", (address, buildOrigin, expected) => {
    const problem = apiServerProblem(address, buildOrigin);
    if (expected === null) expect(problem).toBeNull();
    else expect(problem).toContain(expected);
  });
});
