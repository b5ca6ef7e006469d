import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiClient } from "./api-client";
import { ApiError } from "./api-error";
import { sendRequest, type FetchFunction } from "./request";

type BodyForm = { json: unknown } | { text: string } | "unreadable";

function answer(status: number, body: BodyForm, statusText = "Status Text"): FetchFunction {
  return async () => {
    if (body === "unreadable") {
      const response = new Response(null, { status, statusText });
      vi.spyOn(response, "text").mockRejectedValue(new Error("stream broke"));
      return response;
    }
    const text = "json" in body ? JSON.stringify(body.json) : body.text;
    return new Response(text, { status, statusText });
  };
}

async function failureOf(fetchImpl: FetchFunction, path = "/api/x"): Promise<ApiError> {
  try {
    await sendRequest(fetchImpl, "http://engine", path);
  } catch (error) {
    expect(error).toBeInstanceOf(ApiError);
    return error as ApiError;
  }
  throw new Error("the request did not fail");
}

const engineBody = { json: { error: "Service 'web' cannot be started: engine text" } };
const withDetails = { json: { error: "engine title", details: "engine details" } };

describe("error mapping", () => {
  it.each([
    [400, engineBody, "Bad request", "The request is invalid"],
    [401, { text: "" }, "Unauthorized", "Authentication required"],
    [403, { text: "" }, "Forbidden", "Access denied"],
    [404, engineBody, "Resource not found", "The requested resource was not found"],
    [404, withDetails, "Resource not found", "engine details"],
    [409, engineBody, "Conflict", "Cannot perform this action due to a conflict"],
    [422, engineBody, "Validation error", "The request data is invalid"],
    [422, { text: "Failed to deserialize the JSON body" }, "Validation error", "Failed to deserialize the JSON body"],
    [500, withDetails, "Server error", "engine details"],
    [500, "unreadable", "Server error", "Status Text"],
    [503, { text: "" }, "Service unavailable", "The service is temporarily unavailable"],
    [418, engineBody, "Service 'web' cannot be started: engine text", undefined],
    [418, withDetails, "engine title", "engine details"],
    [418, { text: "" }, "HTTP 418", undefined],
    [418, { text: "<html>teapot</html>" }, "HTTP 418", "<html>teapot</html>"],
    [418, "unreadable", "HTTP 418", "Status Text"],
    [405, { json: ["not", "an", "object"] }, "HTTP 405", undefined],
  ] as [number, BodyForm, string, string | undefined][])("%i with %j: %s / %s", async (status, body, message, details) => {
    const error = await failureOf(answer(status, body), "/api/services/web/start");
    expect(error).toMatchObject({ name: "ApiError", status, message, details, endpoint: "/api/services/web/start" });
  });

  it.each([
    ["refused connection", new TypeError("Failed to fetch"), 0, "Network error", "Failed to connect to the Corvane service"],
    ["other failure", new Error("boom"), 500, "Unknown error", "boom"],
    ["failure without a message", new Error(""), 500, "Unknown error", "An unknown error occurred"],
  ])("%s", async (_case, thrown, status, message, details) => {
    const error = await failureOf(async () => Promise.reject(thrown));
    expect(error).toMatchObject({ status, message, details, endpoint: "/api/x" });
  });

  it("a 2xx body that is not JSON is an unknown error", async () => {
    const error = await failureOf(answer(200, { text: "<html>" }));
    expect(error).toMatchObject({ status: 500, message: "Unknown error" });
  });

  describe("time limit", () => {
    afterEach(() => vi.useRealTimers());

    it("abandons the request after 10 s with a 408", async () => {
      vi.useFakeTimers();
      const hanging: FetchFunction = (_input, init) =>
        new Promise((_resolve, reject) => init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
      const outcome = failureOf(hanging, "/api/manifest");
      await vi.advanceTimersByTimeAsync(9_999);
      let settled = false;
      void outcome.then(() => (settled = true));
      await Promise.resolve();
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toMatchObject({
        status: 408,
        message: "Request timeout",
        details: "The request took too long to complete",
        endpoint: "/api/manifest",
      });
    });
  });
});

describe("ApiClient requests", () => {
  function recordingClient(base: string, status = 204, body: string | null = null) {
    const calls: { url: string; init: RequestInit }[] = [];
    const fetchImpl: FetchFunction = async (input, init) => {
      calls.push({ url: String(input), init: init ?? {} });
      return new Response(body, { status });
    };
    return { client: new ApiClient(base, fetchImpl), calls };
  }

  it.each([
    ["start", (c: ApiClient) => c.startService("a/b c"), "http://localhost:7340/api/services/a%2Fb%20c/start"],
    ["stop", (c: ApiClient) => c.stopService("a/b c"), "http://localhost:7340/api/services/a%2Fb%20c/stop"],
    ["restart", (c: ApiClient) => c.restartService("a/b c"), "http://localhost:7340/api/services/a%2Fb%20c/restart"],
    ["health", (c: ApiClient) => c.checkServiceHealth("a/b c"), "http://localhost:7340/api/services/a%2Fb%20c/healthcheck"],
    ["logs", (c: ApiClient) => c.getServiceLogs("a/b c", 50), "http://localhost:7340/api/services/a%2Fb%20c/logs?lines=50"],
  ])("%s percent-encodes the service name as one path segment", async (_name, call, url) => {
    const { client, calls } = recordingClient("http://localhost:7340/");
    await call(client);
    expect(calls[0]?.url).toBe(url);
  });

  it("sends JSON headers on every request, a body only with one, and 204 gives no value", async () => {
    const { client, calls } = recordingClient("http://localhost:7340");
    expect(await client.startService("web")).toBeUndefined();
    await client.setManifestFromUrl("http://host/m.json").catch(() => undefined);
    expect(calls.map((call) => [call.init.method, call.init.body])).toEqual([
      ["POST", undefined],
      ["POST", JSON.stringify({ url: "http://host/m.json" })],
    ]);
    for (const call of calls) {
      expect(call.init.headers).toEqual({ "Content-Type": "application/json", Accept: "application/json" });
    }
  });
});
