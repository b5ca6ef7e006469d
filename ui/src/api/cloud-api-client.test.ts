import { describe, expect, it, vi } from "vitest";
import { CloudApiClient } from "./cloud-api-client";
import type { FetchFunction } from "./request";

function answering(status: number, body: unknown, statusText = ""): FetchFunction {
  const text = typeof body === "string" ? body : JSON.stringify(body);
  return vi.fn(async () => new Response(status === 204 ? null : text, { status, statusText }));
}

const failureOf = (promise: Promise<unknown>) => promise.then(() => "no failure", (error: Error) => error.message);
const client = (fetchImpl: FetchFunction) => new CloudApiClient("https://api.example.com/", fetchImpl);

describe("cloud API sign-in", () => {
  it.each<[string, number, unknown, string, string]>([
    ["the body's message", 401, { message: "Invalid password", error: "unauthorized" }, "Unauthorized", "Invalid password"],
    ["the body's error", 401, { error: "unauthorized" }, "Unauthorized", "unauthorized"],
    ["a JSON body without either", 401, { code: 7 }, "Unauthorized", "Authentication failed"],
    ["a message that is not text", 400, { message: { nested: true } }, "Bad Request", "Authentication failed"],
    ["a JSON body that is a list", 400, ["nope"], "Bad Request", "Authentication failed"],
    ["a body that is not JSON", 502, "<html>bad gateway</html>", "Bad Gateway", "Bad Gateway"],
    ["no JSON and no status text", 502, "oops", "", "Authentication failed"],
    ["an answer without user", 200, { token: "t" }, "OK", "Invalid authentication response"],
    ["an answer without user.id", 200, { user: { email: "a@b.c" }, token: "t" }, "OK", "Invalid authentication response"],
    ["an answer that is not JSON", 200, "welcome", "OK", "Invalid authentication response"],
    ["an answer without token", 200, { user: { id: "u1" } }, "OK", "Authentication token not received"],
    ["a token that is not text", 200, { user: { id: "u1" }, token: 42 }, "OK", "Authentication token not received"],
  ])("fails with %s", async (_case, status, body, statusText, expected) => {
    expect(await failureOf(client(answering(status, body, statusText)).signIn("a@b.c", "pw"))).toBe(expected);
  });

  it("posts the e-mail and password as JSON and returns the user and token", async () => {
    const fetchImpl = answering(200, { user: { id: 7, email: "a@b.c", name: "A" }, token: "tok" });
    expect(await client(fetchImpl).signIn("a@b.c", "pw")).toEqual({ user: { id: "7", email: "a@b.c", name: "A" }, token: "tok" });
    expect(fetchImpl).toHaveBeenCalledWith("https://api.example.com/auth/sign-in/email", expect.objectContaining({
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: JSON.stringify({ email: "a@b.c", password: "pw" }),
    }));
  });
});

describe("cloud API organisations and sync client", () => {
  it("lists the organisations of the members, skipping entries without an organisation object", async () => {
    const fetchImpl = answering(200, {
      data: [
        { organization: { id: "o1", name: "Acme", type: "clinic", picUrl: "https://img/x.png" } },
        { organization: null },
        { organization: "o3" },
        {},
      ],
    });
    expect(await client(fetchImpl).listOrganizations("user/1 a", "tok")).toEqual([
      { id: "o1", name: "Acme", type: "clinic", description: undefined, picUrl: "https://img/x.png" },
    ]);
    expect(fetchImpl).toHaveBeenCalledWith(
      "https://api.example.com/organization-members?uid=user%2F1%20a&$expand=organization",
      expect.objectContaining({ method: "GET", headers: { "Content-Type": "application/json", Authorization: "Bearer tok" } }),
    );
  });

  it.each<[string, () => Promise<unknown>, string]>([
    ["an organisation list refused", () => client(answering(403, { message: "no" }, "Forbidden")).listOrganizations("u", "t"),
      "Failed to fetch organizations: Forbidden"],
    ["an organisation list without data", () => client(answering(200, { items: [] })).listOrganizations("u", "t"),
      "Invalid organizations response"],
    ["a sync client refused with a message", () => client(answering(409, { message: "Limit reached" })).createSyncClient("o", "t"),
      "Limit reached"],
    ["a sync client refused without words", () => client(answering(500, {})).createSyncClient("o", "t"),
      "Failed to create varnloft client"],
    ["a sync client without organization", () => client(answering(201, { id: "c1" })).createSyncClient("o", "t"),
      "Invalid varnloft client response"],
    ["a sync client with an object id", () => client(answering(201, { id: {}, organization: "o" })).createSyncClient("o", "t"),
      "Invalid varnloft client response"],
  ])("fails on %s", async (_case, call, expected) => {
    expect(await failureOf(call())).toBe(expected);
  });

  it("creates the sync client for the organisation's id", async () => {
    const fetchImpl = answering(201, { id: "c1", organization: "o1" });
    expect(await client(fetchImpl).createSyncClient("o1", "tok")).toEqual({ id: "c1", organization: "o1" });
    expect(fetchImpl).toHaveBeenCalledWith("https://api.example.com/system-varnlofts", expect.objectContaining({
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: "Bearer tok" },
      body: JSON.stringify({ organization: "o1" }),
    }));
  });
});
