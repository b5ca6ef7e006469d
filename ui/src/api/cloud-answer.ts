// Reading the cloud API's answers, whose shapes this system does not control.
import { isRecord } from "../lib/is-record";

// Identifiers may come as numbers; everything the UI sends on or writes is text.
export function idText(value: unknown): string | undefined {
  if (typeof value === "string" && value !== "") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return undefined;
}

export const text = (value: unknown): string => (typeof value === "string" ? value : "");

export async function readJson(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text());
  } catch {
    return undefined;
  }
}

// A refusal's own words: the body's `message`, else its `error`; a body that is not JSON gives
// the status text.
export async function refusalText(response: Response, fallback: string): Promise<string> {
  const body = await readJson(response);
  if (body === undefined) return response.statusText || fallback;
  if (!isRecord(body)) return fallback;
  for (const field of ["message", "error"]) {
    const value = body[field];
    if (typeof value === "string" && value !== "") return value;
  }
  return fallback;
}
