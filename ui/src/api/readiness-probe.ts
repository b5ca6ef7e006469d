import type { FetchFunction } from "./request";

export const probeTimeoutMs = 2_000;

// Outside the client's error mapping: any 2xx is ready, everything else is not (yet).
export async function probeReadiness(fetchImpl: FetchFunction, base: string): Promise<boolean> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), probeTimeoutMs);
  try {
    const response = await fetchImpl(`${base}/api/orchestrator/status`, {
      headers: { "Content-Type": "application/json", Accept: "application/json" },
      signal: controller.signal,
    });
    return response.ok;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}
