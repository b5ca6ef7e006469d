// From the answer of GET /api/services with 50 services to 50 cards in the DOM, in Debian's
// chromium, pinned to two cores. The page and the engine are served by request interception, so
// no port is opened. Target: at most 150 ms.
import { rmSync } from "node:fs";
import { buildForMeasure } from "./build-for-measure.mjs";
import { openMeasuredPage } from "./measure-browser.mjs";

const runs = 15;
const count = 50;
const outDir = await buildForMeasure();

const services = Array.from({ length: count }, (_, index) => ({
  name: `service-${index}`,
  label: `Service ${index}`,
  description: `Service number ${index}`,
  type: index % 3 ? "binary" : "static",
  port: 20000 + index,
  restart: { attempts: 3 },
  status: {
    state: index % 5 ? "Running" : "Stopped",
    pid: 1000 + index,
    started_at: "2026-01-01T00:00:00Z",
    health: { status: "healthy", consecutive_failures: 0, next_check: "2099-01-01T00:00:00Z" },
    restart: { count: index % 4, next_eligible: null },
  },
}));
const answers = {
  "/api/orchestrator/status": {
    status: "running",
    started_at: "2026-01-01T00:00:00Z",
    host: { platform: "linux", arch: "amd64", lan_ip: "192.0.2.1" },
    reconciler: { status: "running", manifest_version: "1", services_total: count, services_running: 40, services_failed: 0 },
  },
  "/api/manifest": { version: "1", source: "http://manifests.test/m.json", services: Object.fromEntries(services.map((s) => [s.name, {}])) },
  "/api/services": { data: services, total: count },
};

const { browser, page } = await openMeasuredPage(outDir);
const cors = { "Access-Control-Allow-Origin": "http://ui.test" };
await page.route("http://localhost:7340/**", async (route) => {
  const path = new URL(route.request().url()).pathname;
  if (route.request().method() === "OPTIONS") return route.fulfill({ status: 200, headers: { ...cors, "Access-Control-Allow-Headers": "content-type" } });
  // The list comes last, so its answer is what the cards wait for.
  if (path === "/api/services") await new Promise((resolve) => setTimeout(resolve, 300));
  const body = answers[path];
  return body ? route.fulfill({ json: body, headers: cors }) : route.fulfill({ status: 404, json: { error: "none" }, headers: cors });
});
// Notes when the list's answer has been read, and when the 50th card appears.
await page.addInitScript((expected) => {
  const originalFetch = window.fetch;
  window.fetch = async (...args) => {
    const response = await originalFetch(...args);
    if (String(args[0]).endsWith("/api/services")) {
      const json = response.json.bind(response);
      response.json = async () => {
        const body = await json();
        window.__answeredAt ??= performance.now();
        return body;
      };
    }
    return response;
  };
  new MutationObserver(() => {
    if (window.__cardsAt === undefined && document.querySelectorAll("article[data-service]").length >= expected) {
      window.__cardsAt = performance.now();
    }
  }).observe(document, { childList: true, subtree: true });
}, count);

const figures = [];
for (let run = 0; run < runs; run++) {
  await page.goto("http://ui.test/");
  await page.waitForFunction(() => window.__cardsAt !== undefined, null, { timeout: 30_000 });
  figures.push(await page.evaluate(() => window.__cardsAt - window.__answeredAt));
}
await browser.close();
rmSync(outDir, { recursive: true, force: true });
// The first load also compiles the page's script: reported apart from the warm ones.
const [cold, ...warm] = figures;
warm.sort((a, b) => a - b);
const median = warm[Math.floor(warm.length / 2)];
console.log(
  `answer to ${count} cards: median ${median.toFixed(1)} ms, worst ${warm.at(-1).toFixed(1)} ms over ${warm.length} ` +
    `warm loads; first load ${cold.toFixed(1)} ms (target 150 ms)`,
);
process.exit(median <= 150 ? 0 : 1);
