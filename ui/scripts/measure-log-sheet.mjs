// The log sheet of one service with 1000 lines, in Debian's chromium pinned to two cores: from
// the logs' answer to the first frame showing the list at its last line, and from a keystroke in
// its search field to the first frame showing the list narrowed (or widened) again; both with
// line wrapping off and on, and the click that turns wrapping on. The 1000
// lines are asked for through the viewer's line-count menu, as a user would. The page and the
// engine are served by request interception, so no port is opened. Targets (medians): opening
// at most 200 ms, a keystroke at most 50 ms. The machine's load is printed beside the figures,
// since other work on the shared cores shows in them.
import { rmSync } from "node:fs";
import { loadavg } from "node:os";
import { buildForMeasure } from "./build-for-measure.mjs";
import { openMeasuredPage } from "./measure-browser.mjs";

const runs = 12;
const lineCount = 1000;
const outDir = await buildForMeasure();

const levels = ["info", "INFO", "warn", "WARNING", "error", "debug", "trace", "fatal"];
// Plain, coloured and structured lines, as services write them.
function message(index) {
  switch (index % 4) {
    case 0: return `GET /api/items/${index} 200 in ${index % 37} ms`;
    case 1: return `\x1b[32mworker\x1b[0m ${index % 8} finished job \x1b[1;33m#${index}\x1b[0m after ${index % 91} ms`;
    case 2: return JSON.stringify({ name: "api", msg: `request ${index} handled`, pid: 4242, hostname: "box" });
    // A long line, wider than the sheet.
    default: return `upstream slow: GET https://backend.internal/api/v2/users/${index}/preferences?include=notifications,privacy,sessions&locale=en-GB took ${index % 500} ms (threshold 250 ms)`;
  }
}
const logs = Array.from({ length: lineCount }, (_, index) => ({
  timestamp: new Date(Date.UTC(2026, 0, 1, 0, 0, index)).toISOString(),
  level: levels[index % levels.length],
  message: message(index),
  source: index % 5 ? "stdout" : "stderr",
}));
const services = [{
  name: "web", label: "Web", type: "binary", port: 20000, restart: { attempts: 3 },
  status: { state: "Running", pid: 1000, started_at: "2026-01-01T00:00:00Z", health: { status: "healthy" }, restart: { count: 0 } },
}];
const answers = {
  "/api/orchestrator/status": {
    status: "running",
    started_at: "2026-01-01T00:00:00Z",
    host: { platform: "linux", arch: "amd64", lan_ip: "192.0.2.1" },
    reconciler: { status: "running", manifest_version: "1", services_total: 1, services_running: 1, services_failed: 0 },
  },
  "/api/manifest": { version: "1", source: "http://manifests.test/m.json", services: { web: {} } },
  "/api/services": { data: services, total: 1 },
};

// Narrow enough that the long lines wrap.
const { browser, page } = await openMeasuredPage(outDir, { viewport: { width: 1000, height: 900 } });
const cors = { "Access-Control-Allow-Origin": "http://ui.test" };
await page.route("http://localhost:7340/**", (route) => {
  const url = new URL(route.request().url());
  if (route.request().method() === "OPTIONS") return route.fulfill({ status: 200, headers: { ...cors, "Access-Control-Allow-Headers": "content-type" } });
  if (url.pathname === "/api/services/web/logs") {
    const lines = Math.min(Number(url.searchParams.get("lines") ?? 100), logs.length);
    return route.fulfill({ json: { data: logs.slice(-lines), total: lines }, headers: cors });
  }
  const body = answers[url.pathname];
  return body ? route.fulfill({ json: body, headers: cors }) : route.fulfill({ status: 404, json: { error: "none" }, headers: cors });
});
// Notes when the logs' answer has been read, and the first frame after the list of n lines shows
// its last line (the view sticks to the end; only the rows in view are drawn).
await page.addInitScript(() => {
  const originalFetch = window.fetch;
  window.fetch = async (...args) => {
    const response = await originalFetch(...args);
    if (String(args[0]).includes("/logs?")) {
      const json = response.json.bind(response);
      response.json = async () => {
        const body = await json();
        window.__answeredAt = performance.now();
        return body;
      };
    }
    return response;
  };
  // With wrapping on, only once the row is drawn wrapped.
  const lastRowShown = (count) => {
    const row = document.querySelector(`[role="listbox"] [role="option"][aria-setsize="${count}"][aria-posinset="${count}"]`);
    return row !== null && (!window.__wrap || row.querySelector(".whitespace-pre-wrap") !== null);
  };
  // After the next frame has been produced: the time a user would see the change.
  const afterFrame = (note) => requestAnimationFrame(() => setTimeout(() => note(performance.now()), 0));
  window.__waitForRows = (expected) =>
    new Promise((resolve) => {
      const check = () => {
        if (!lastRowShown(expected)) return false;
        observer.disconnect();
        afterFrame(resolve);
        return true;
      };
      const observer = new MutationObserver(check);
      if (!check()) observer.observe(document, { childList: true, subtree: true });
    });
  window.addEventListener("keydown", (event) => (window.__keyAt = event.timeStamp), true);
  window.addEventListener("click", (event) => (window.__clickAt = event.timeStamp), true);
});

const openSheet = async () => {
  await page.getByRole("button", { name: "Actions for Web" }).click();
  await page.getByRole("menuitem", { name: "View Logs" }).click();
};
const closeSheet = () => page.getByRole("button", { name: "Close" }).click();
// Set up in the page before the action, so the wait cannot miss the change or start late.
const armWaiter = (count) => page.evaluate((expected) => void (window.__drawn = window.__waitForRows(expected)), count);
const drawnAt = () => page.evaluate(() => window.__drawn);

await page.goto("http://ui.test/");
await page.waitForSelector('article[data-service="web"]', { timeout: 30_000 });
// The page fetches 100 lines until the viewer's line count says otherwise.
await openSheet();
await page.getByRole("combobox", { name: "Lines" }).selectOption("1000");
await closeSheet();

const search = page.getByPlaceholder("Search logs...");
async function measureOpenAndSearch() {
  const open = [];
  const keystroke = [];
  for (let run = 0; run < runs; run++) {
    await armWaiter(lineCount);
    await openSheet();
    open.push((await drawnAt()) - (await page.evaluate(() => window.__answeredAt)));
    await search.focus();
    // A letter that narrows the list to a quarter, then the erase that brings all 1000 back.
    for (const [key, expected] of [["j", lineCount / 4], ["Backspace", lineCount]]) {
      await armWaiter(expected);
      await page.keyboard.press(key);
      keystroke.push((await drawnAt()) - (await page.evaluate(() => window.__keyAt)));
    }
    await closeSheet();
  }
  return { open, keystroke };
}

const unwrapped = await measureOpenAndSearch();
// Wrapping on, from the click to the first frame with the last line drawn wrapped; the dashboard
// keeps it on for the next openings.
const wrapButton = () => page.getByRole("button", { name: "Toggle line wrapping" });
const toggle = [];
for (let run = 0; run < 5; run++) {
  await openSheet();
  await page.evaluate(() => (window.__wrap = true));
  await armWaiter(lineCount);
  await wrapButton().click();
  toggle.push((await drawnAt()) - (await page.evaluate(() => window.__clickAt)));
  await page.evaluate(() => (window.__wrap = false));
  await wrapButton().click();
  await closeSheet();
}
await openSheet();
await wrapButton().click();
await closeSheet();
await page.evaluate(() => (window.__wrap = true));
const wrapped = await measureOpenAndSearch();
await browser.close();
rmSync(outDir, { recursive: true, force: true });

const summary = (figures) => {
  const sorted = [...figures].sort((a, b) => a - b);
  return { median: sorted[Math.floor(sorted.length / 2)], worst: sorted.at(-1) };
};
const report = (label, { open, keystroke }) => {
  const opened = summary(open);
  const typed = summary(keystroke);
  console.log(`${label}: log sheet with ${lineCount} lines, answer to drawn: median ${opened.median.toFixed(1)} ms, worst ${opened.worst.toFixed(1)} ms over ${runs} opens (target 200 ms)`);
  console.log(`${label}: search keystroke to list drawn: median ${typed.median.toFixed(1)} ms, worst ${typed.worst.toFixed(1)} ms over ${keystroke.length} keystrokes (target 50 ms)`);
  return opened.median <= 200 && typed.median <= 50;
};
const offOk = report("wrap off", unwrapped);
const onOk = report("wrap on", wrapped);
const toggled = summary(toggle);
console.log(`turning wrap on with ${lineCount} lines, click to drawn: median ${toggled.median.toFixed(1)} ms, worst ${toggled.worst.toFixed(1)} ms over ${toggle.length} clicks`);
console.log(`load average during the run: ${loadavg().map((load) => load.toFixed(1)).join(", ")}`);
process.exit(offOk && onOk ? 0 : 1);
