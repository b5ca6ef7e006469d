// The built page in Debian's chromium against the real `corvane run`, inside a network namespace
// of its own (e2e/in-own-network.sh): fixed ports are safe there.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { api } from "./engine.mjs";
import { serviceArchive } from "./fixture-server.mjs";
import { endScenario, fixtureOrigin, servePage, startTestEngine, testChild } from "./scenario.mjs";
import { waitFor } from "./wait.mjs";
import { openBrowserPage } from "./browser.mjs";

const childPort = 18081;
const manifestPath = "/manifests/corvane.json";

const work = mkdtempSync(join(tmpdir(), "corvane-ui-e2e-"));
let server;
let engine;
let browser;
let page;
let cspViolations;

function manifest(origin) {
  return JSON.stringify({
    version: "1.0.0",
    services: {
      child: {
        label: "Child",
        description: "test child <b>not bold</b>",
        source: `${origin}/child.tar.gz`,
        type: "binary",
        binary: "bin/test_child",
        port: childPort,
        args: ["listen", String(childPort), "forever"],
        health_check: { method: "tcp", port: childPort },
      },
    },
  });
}

const card = () => page.locator('article[data-service="child"]');
const stateBadge = () => card().getByText(/^(RUNNING|STOPPED|DOWNLOADING|STARTING|FAILED)$/);
const engineService = async () => (await api("GET", "/api/services/child")).json;

async function chooseFromMenu(item, confirm) {
  await card().getByRole("button", { name: "Actions for Child" }).click();
  await page.getByRole("menuitem", { name: item }).click();
  if (confirm) await page.getByRole("alertdialog").getByRole("button", { name: confirm }).click();
}

before(async () => {
  server = await servePage(work, {
    [manifestPath]: { type: "application/json", body: manifest(fixtureOrigin) },
    "/child.tar.gz": { type: "application/gzip", body: serviceArchive(work, testChild) },
  });
  engine = startTestEngine(join(work, "home"), server);
  await engine.ready();
  ({ browser, page, cspViolations } = await openBrowserPage());
});

after(() => endScenario(work, { browser, engine, servers: [server] }));

test("the first connection loads the default manifest once and starts the service", async () => {
  await page.goto(`${server.origin}/`);
  await page.locator("[data-sonner-toast]", { hasText: "Corvane initialized" }).waitFor();
  await stateBadge().filter({ hasText: "RUNNING" }).waitFor();
  assert.equal(server.hits(manifestPath), 1);
  assert.equal((await engineService()).status.state, "Running");
  // The description is engine text: shown as written, never as markup.
  assert.equal(await card().locator("b").count(), 0);
  await card().getByText("child • test child <b>not bold</b>").waitFor();
});

test("stop, start and restart from the card's menu reach the engine", async () => {
  await chooseFromMenu("Stop", "Stop Service");
  await waitFor("the engine to stop the service", async () => (await engineService()).status.state === "Stopped");
  await stateBadge().filter({ hasText: "STOPPED" }).waitFor();

  await chooseFromMenu("Start", "Start Service");
  await waitFor("the engine to start the service", async () => (await engineService()).status.state === "Running");
  await stateBadge().filter({ hasText: "RUNNING" }).waitFor();
  const pidBefore = (await engineService()).status.pid;

  await chooseFromMenu("Restart", "Restart Service");
  await waitFor("a new process after the restart", async () => {
    const { status } = await engineService();
    return status.state === "Running" && status.pid !== pidBefore;
  });
});

test("the Check Health toast tells what that check found", async () => {
  await waitFor("the service to listen", async () => (await engineService()).status.state === "Running");
  await card().getByText("RUNNING").waitFor();
  await chooseFromMenu("Check Health");
  const toast = page.locator("[data-sonner-toast]", { hasText: "Service 'child'" }).last();
  await toast.waitFor();
  const health = (await engineService()).status.health;
  const expected = {
    healthy: "Service 'child' is healthy",
    unhealthy: `Service 'child' is unhealthy: ${health?.status_reason ?? ""}`,
  }[health?.status] ?? `Service 'child' health status: ${health?.status}`;
  assert.equal(await toast.textContent(), expected);
});

test("with the engine gone one loop counts attempts with a steady countdown and one log line each; with it back the dashboard returns", async () => {
  const lines = [];
  const onConsole = (message) => lines.push(message.text());
  page.on("console", onConsole);
  await engine.stop("SIGKILL");
  await page.getByText("Attempt 1 of 5").waitFor();
  // Watch the screen until the third attempt's countdown: every 100 ms, what it says.
  const seen = [];
  const screenCard = page.locator("h1", { hasText: /Starting Corvane|Service Unavailable/ }).locator("..");
  for (const until = Date.now() + 120_000; Date.now() < until;) {
    const text = (await screenCard.textContent().catch(() => "")) ?? "";
    seen.push(text);
    if (/Attempt 3 of 5/.test(text) && /Retrying in/.test(text)) break;
    await page.waitForTimeout(100);
  }
  page.off("console", onConsole);
  // Never back to the first-contact text once the loop runs, and the figures only go one way.
  assert.equal(seen.some((text) => text.includes("Please wait while services initialize")), false, seen.join("\n"));
  let last = { attempt: 1, seconds: Infinity };
  for (const text of seen) {
    const attempt = Number(/Attempt (\d) of 5/.exec(text)?.[1] ?? last.attempt);
    const seconds = Number(/Retrying in (\d+) seconds?/.exec(text)?.[1] ?? NaN);
    assert.ok(attempt === last.attempt || attempt === last.attempt + 1, `attempt ${last.attempt} then ${attempt}`);
    if (attempt === last.attempt && !Number.isNaN(seconds)) {
      assert.ok(seconds <= last.seconds, `countdown went up: ${last.seconds} then ${seconds} (attempt ${attempt})`);
    }
    last = { attempt, seconds: attempt === last.attempt ? (Number.isNaN(seconds) ? last.seconds : seconds) : (Number.isNaN(seconds) ? Infinity : seconds) };
  }
  assert.equal(last.attempt, 3);
  // Attempts 1 and 2 have failed: one line of the page's own for each, besides the browser's
  // one line for each refused request, and the line that told of the loss.
  const ours = lines.filter((text) => !/Failed to load resource/.test(text));
  assert.deepEqual(ours.filter((text) => text.startsWith("Connection attempt")), [
    "Connection attempt 1 of 5 failed: Network error",
    "Connection attempt 2 of 5 failed: Network error",
  ]);
  assert.ok(ours.length <= 4, ours.join("\n"));
  assert.ok(lines.length <= 8, `${lines.length} console lines:\n${lines.join("\n")}`);

  engine = startTestEngine(join(work, "home"), server);
  await engine.ready();
  await card().waitFor();
  await page.getByText("Monitor and manage your services").waitFor();
  assert.equal(server.hits(manifestPath), 1);
});

test("the built page runs under its content-security policy without a violation", async () => {
  const policy = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute("content");
  assert.match(policy, /script-src 'self'/);
  assert.match(policy, /object-src 'none'/);
  assert.deepEqual(cspViolations, []);
});
