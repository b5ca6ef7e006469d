// How long a browser test waits for what must happen: only a bound on how long a failure takes to
// show, so generous, for a machine kept busy by other builds.
export const patienceMs = 120_000;

// Polls a condition until it holds or the deadline passes; never a fixed sleep as synchronisation.
export async function waitFor(description, condition, { timeoutMs = patienceMs, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await condition();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`Timed out waiting for ${description} (last: ${String(last)})`);
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}
