import { errorFromFailure, errorFromResponse, timeoutError } from "./error-mapping";

export type FetchFunction = typeof fetch;

export interface RememberedAnswer {
  text: string;
  value: unknown;
}

export interface RequestOptions {
  method?: "GET" | "POST" | "DELETE";
  body?: unknown;
  timeoutMs?: number;
  // For polls: an answer whose text equals the last one is the very value read then, unparsed,
  // so a poll that brings nothing new costs no parsing and is told apart by identity.
  remember?: Map<string, RememberedAnswer>;
}

export const requestTimeoutMs = 10_000;

async function readText(response: Response): Promise<string | undefined> {
  try {
    return await response.text();
  } catch {
    return undefined;
  }
}

// One API call: JSON both ways, abandoned after the time limit, every failure an ApiError.
export async function sendRequest<T>(
  fetchImpl: FetchFunction,
  base: string,
  path: string,
  options: RequestOptions = {},
): Promise<T> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, options.timeoutMs ?? requestTimeoutMs);
  try {
    const response = await fetchImpl(base + path, {
      method: options.method ?? "GET",
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      body: options.body === undefined ? undefined : JSON.stringify(options.body),
      signal: controller.signal,
    });
    if (!response.ok) {
      throw errorFromResponse(response.status, response.statusText, await readText(response), path);
    }
    if (response.status === 204) return undefined as T;
    if (!options.remember) return (await response.json()) as T;
    const text = await response.text();
    const last = options.remember.get(path);
    if (last?.text === text) return last.value as T;
    const value = JSON.parse(text) as T;
    options.remember.set(path, { text, value });
    return value;
  } catch (failure) {
    if (failure instanceof Error && failure.name === "ApiError") throw failure;
    if (timedOut) throw timeoutError(path);
    throw errorFromFailure(failure, path);
  } finally {
    clearTimeout(timer);
  }
}
