// The dashboard with 50 cards at rest, in Debian's chromium pinned to two cores: the CPU time
// its renderer process spends over 30 s, from /proc (user + system), as a share of one core.
// The page polls as it always does (every 2 s); the engine's answers stay the same, as they do
// when nothing happens; 40 services run, so 41 uptimes tick. The page and the engine are served
// by request interception, so no port is opened. Target: at most 2 % of a core. The machine's
// load is printed beside the figure, since other work on the shared cores shows in it.
import { readFileSync, readdirSync, rmSync } from "node:fs";
import { loadavg } from "node:os";
import { buildForMeasure } from "./build-for-measure.mjs";
import { openMeasuredPage } from "./measure-browser.mjs";

const count = 50;
const seconds = Number(process.env.MEASURE_SECONDS ?? 30);
const clockTicks = 100; // USER_HZ on Linux
const outDir = await buildForMeasure();

const future = "2099-01-01T00:00:00Z";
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
    health: { status: "healthy", consecutive_failures: 0, next_check: future },
    restart: { count: index % 4, next_eligible: index % 4 ? "2026-01-01T00:00:00Z" : null },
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

const { browser, page } = await openMeasuredPage(outDir, { viewport: { width: 1400, height: 900 } });
const cors = { "Access-Control-Allow-Origin": "http://ui.test" };
let requests = 0;
await page.route("http://localhost:7340/**", (route) => {
  requests++;
  const path = new URL(route.request().url()).pathname;
  if (route.request().method() === "OPTIONS") return route.fulfill({ status: 200, headers: { ...cors, "Access-Control-Allow-Headers": "content-type" } });
  const body = answers[path];
  return body ? route.fulfill({ json: body, headers: cors }) : route.fulfill({ status: 404, json: { error: "none" }, headers: cors });
});

function parentOf(pid) {
  try {
    return Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[1]);
  } catch {
    return 0;
  }
}
function descendsFromUs(pid) {
  for (let at = pid, hops = 0; at > 1 && hops < 20; at = parentOf(at), hops++) if (at === process.pid) return true;
  return false;
}
// Our chromium's renderer processes (other browsers on the machine are not ours to count).
function rendererPids() {
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, "utf8");
      if (cmdline.includes("--type=renderer") && descendsFromUs(Number(entry))) pids.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}
function cpuTicks(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
    return Number(fields[11]) + Number(fields[12]); // utime, stime
  } catch {
    return 0;
  }
}
const ticksOf = (pids) => pids.reduce((sum, pid) => sum + cpuTicks(pid), 0);

await page.goto("http://ui.test/");
await page.waitForFunction((expected) => document.querySelectorAll("article[data-service]").length === expected, count, { timeout: 60_000 });
// Let the first load's work settle.
await page.waitForTimeout(5_000);
const session = await page.context().newCDPSession(page);
await session.send("Performance.enable");
const metric = async (name) => (await session.send("Performance.getMetrics")).metrics.find((m) => m.name === name)?.value ?? 0;

const pids = rendererPids();
const before = ticksOf(pids);
const breakdown = ["ScriptDuration", "LayoutDuration", "RecalcStyleDuration", "TaskDuration"];
const metricsBefore = Object.fromEntries(await Promise.all(breakdown.map(async (name) => [name, await metric(name)])));
const taskBefore = metricsBefore.TaskDuration;
const requestsBefore = requests;
const started = performance.now();
await page.waitForTimeout(seconds * 1000);
const elapsed = (performance.now() - started) / 1000;
const used = (ticksOf(pids) - before) / clockTicks;
const task = (await metric("TaskDuration")) - taskBefore;
const spent = Object.fromEntries(await Promise.all(breakdown.map(async (name) => [name, Math.round(((await metric(name)) - metricsBefore[name]) * 1000)])));
const animations = await page.evaluate(() => document.getAnimations().filter((a) => a.playState === "running").length);
await browser.close();
rmSync(outDir, { recursive: true, force: true });

const share = (used / elapsed) * 100;
console.log(
  `${count} cards at rest for ${elapsed.toFixed(1)} s: renderer CPU ${used.toFixed(2)} s = ${share.toFixed(2)} % of a core ` +
    `(main-thread tasks ${(task * 1000).toFixed(0)} ms = ${((task / elapsed) * 100).toFixed(2)} %), ${pids.length} renderer process(es), ` +
    `${requests - requestsBefore} requests, ${animations} running animations (target 2 %)`,
);
console.log(`main thread, ms: ${JSON.stringify(spent)}`);
console.log(`load average during the run: ${loadavg().map((load) => load.toFixed(1)).join(", ")}`);
process.exit(share <= 2 ? 0 : 1);
