// The first run of a plain build (no default manifest address, no cloud API: .env.e2e-plain) in
// Debian's chromium against the real `corvane run`, inside a network namespace of its own
// (e2e/in-own-network.sh): the first run's road to a manifest, the way back from /configure and its
// sign-in refusals, toasts clear of the footer, and the dashboard at 400 px.
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { api } from "./engine.mjs";
import { serviceArchive } from "./fixture-server.mjs";
import { endScenario, fixtureOrigin, servePage, startTestEngine, testChild } from "./scenario.mjs";
import { patienceMs, waitFor } from "./wait.mjs";
import { openBrowserPage } from "./browser.mjs";

const manifestPath = "/manifests/first.json";
const work = mkdtempSync(join(tmpdir(), "corvane-ui-first-run-e2e-"));
let server;
let engine;
let browser;
let page;
let cspViolations;

function manifest(origin) {
  const child = (label, port) => ({
    label,
    source: `${origin}/child.tar.gz`,
    type: "binary",
    binary: "bin/test_child",
    port,
    args: ["listen", String(port), "forever"],
    health_check: { method: "tcp", port },
  });
  return JSON.stringify({ version: "1.0.0", services: { child: child("Child", 18083), tolvad: child("Tolvad Sync", 18084) } });
}

const toast = (text) => page.locator("[data-sonner-toast]", { hasText: text }).last();
// Toasts and sheets slide in: only where one comes to rest says where it stands.
async function restingBox(locator) {
  let previous = null;
  return waitFor("the element to come to rest", async () => {
    await locator.evaluate((element) => Promise.all(element.getAnimations().map((animation) => animation.finished)));
    const box = await locator.boundingBox();
    const settled = box && previous && JSON.stringify(box) === JSON.stringify(previous) ? box : null;
    previous = box;
    return settled;
  }, { intervalMs: 200 });
}
const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

before(async () => {
  server = await servePage(work, {
    [manifestPath]: { type: "application/json", body: manifest(fixtureOrigin) },
    "/child.tar.gz": { type: "application/gzip", body: serviceArchive(work, testChild) },
  }, { mode: "e2e-plain" });
  engine = startTestEngine(join(work, "home"), server);
  await engine.ready();
  ({ browser, page, cspViolations } = await openBrowserPage());
});

after(() => endScenario(work, { browser, engine, servers: [server] }));

test("with no default manifest nothing is posted: the page says no manifest is loaded and how to load one", async () => {
  const posted = [];
  page.on("request", (request) => request.method() === "POST" && posted.push(request.url()));
  await page.goto(`${server.origin}/`);
  await page.getByRole("heading", { name: "No manifest loaded" }).waitFor({ timeout: patienceMs });
  const field = page.getByLabel("Manifest address or file path");
  assert.equal(await field.inputValue(), "");
  assert.match(await field.getAttribute("placeholder"), /https:\/\/.+ or \/.+\.json/);
  await page.getByRole("link", { name: "Settings" }).first().waitFor();
  // Nothing under way, so nothing spins, and nothing failed.
  assert.equal(await page.getByRole("status").count(), 0);
  assert.equal(await page.locator("[data-sonner-toast]").count(), 0);
  assert.deepEqual(posted, []);
  assert.equal((await api("GET", "/api/manifest")).status, 404);
  assert.equal(server.hits(manifestPath), 0);
});

test("a wrong address is refused in place; the manifest's address loads it, starts it, and a toast leaves the footer's Settings link free", async () => {
  const field = page.getByLabel("Manifest address or file path");
  await field.fill("/nonexistent/corvane.json");
  await page.getByRole("button", { name: "Load Manifest" }).click();
  await page.getByRole("alert").filter({ hasText: /Bad request|Failed to read/ }).waitFor();
  await field.fill(`${server.origin}${manifestPath}`);
  await page.getByRole("button", { name: "Load Manifest" }).click();
  await toast("Manifest loaded").waitFor();
  const toastBox = await restingBox(toast("Manifest loaded"));
  const settingsBox = await page.locator("footer").getByRole("link", { name: "Settings" }).boundingBox();
  assert.ok(toastBox && settingsBox && !overlaps(toastBox, settingsBox), `toast ${JSON.stringify(toastBox)} over Settings ${JSON.stringify(settingsBox)}`);
  assert.equal(server.hits(manifestPath), 1);
  assert.equal((await api("GET", "/api/manifest")).json.version, "1.0.0");
});

test("/configure offers the way back; sign-in without an API server, or with http at an address, is refused before sending", async () => {
  // The manifest names the sync service without a key: the dashboard sends the user here once.
  await page.waitForURL("**/configure", { timeout: patienceMs });
  await page.getByRole("button", { name: "Back to Dashboard" }).waitFor();
  const sent = [];
  page.on("request", (request) => /sign-in/.test(request.url()) && sent.push(request.url()));
  await page.getByLabel(/^Email/).fill("nurse@clinic.example");
  await page.getByLabel(/^Password/).fill("correct horse");
  await page.getByRole("button", { name: "Sign In" }).click();
  await page.getByRole("alert").filter({ hasText: "Enter the API server under Advanced" }).waitFor();
  const apiServer = page.getByLabel("API Server");
  await apiServer.waitFor();
  assert.equal(await apiServer.evaluate((element) => element === document.activeElement), true);

  await apiServer.fill("http://127.0.0.1:8300");
  await page.getByRole("button", { name: "Sign In" }).click();
  await page.getByRole("alert").filter({ hasText: "http://127.0.0.1:8300 cannot be reached: the page's security policy allows https addresses and http://localhost only" }).waitFor();
  assert.deepEqual(sent, []);
  assert.equal(server.hits("/auth/sign-in/email"), 0);
  assert.deepEqual(cspViolations, []);
});

test("the way back stays open: Back to Dashboard and a reload keep the dashboard; a new page session is sent once again", async () => {
  await page.getByRole("button", { name: "Back to Dashboard" }).click();
  await page.getByText("Monitor and manage your services").waitFor();
  await page.locator('article[data-service="child"]').waitFor();
  // The redirect rule still holds (no key), but it has had its one turn in this page session.
  await page.waitForTimeout(3_000);
  assert.equal(new URL(page.url()).pathname, "/");
  await page.reload();
  await page.getByText("Monitor and manage your services").waitFor();
  await page.waitForTimeout(3_000);
  assert.equal(new URL(page.url()).pathname, "/");

  const other = await (await browser.newContext()).newPage();
  await other.goto(`${server.origin}/`);
  await other.waitForURL("**/configure", { timeout: patienceMs });
  await other.close();
});

test("at 400 px the status bar leaves no dangling separator and the log toolbar keeps its buttons on one row", async () => {
  await page.setViewportSize({ width: 400, height: 800 });
  await waitFor("both services to run", async () => {
    const { json } = await api("GET", "/api/services");
    return json.data.every((service) => service.status.state === "Running");
  });
  await page.locator('[data-item="running"]').waitFor();
  // An item's separator is its left border; it shows only where an item stands before it on
  // the same line (the line's first item has its border clipped away).
  const layout = await page.evaluate(() => {
    const clip = document.querySelector('[aria-label="Orchestrator status"]').parentElement.getBoundingClientRect();
    return [...document.querySelectorAll("[data-item]")].map((item) => {
      const box = item.getBoundingClientRect();
      return { key: item.dataset.item, left: box.left, top: box.top, clipLeft: clip.left };
    });
  });
  assert.ok(layout.length >= 3, JSON.stringify(layout));
  for (const item of layout) {
    const borderShown = item.left >= item.clipLeft - 0.5;
    const hasLeftNeighbour = layout.some((other) => other !== item && Math.abs(other.top - item.top) < 4 && other.left < item.left);
    assert.equal(borderShown, hasLeftNeighbour, `${item.key}: ${JSON.stringify(layout)}`);
  }
  assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);

  await page.locator('article[data-service="child"]').getByRole("button", { name: "Actions for Child" }).click();
  await page.getByRole("menuitem", { name: "View Logs" }).click();
  // The sheet slides in, and evaluateAll does not wait: measure once it is at rest.
  const download = await restingBox(page.getByRole("button", { name: "Download logs" }));
  const tops = await page.getByRole("group", { name: "Log actions" }).getByRole("button").evaluateAll((buttons) =>
    buttons.map((button) => Math.round(button.getBoundingClientRect().top)));
  assert.equal(new Set(tops).size, 1, `buttons on rows ${tops}`);
  assert.ok(download.x + download.width <= 400, JSON.stringify(download));
  await page.keyboard.press("Escape");
  await page.setViewportSize({ width: 1280, height: 800 });
});
