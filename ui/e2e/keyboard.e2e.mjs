// Keyboard, focus and screen-reader names, long logs, and what the status bar tells at
// rest, in Debian's chromium against the real `corvane run`, inside a network namespace of
// its own (e2e/in-own-network.sh).
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { api } from "./engine.mjs";
import { serviceArchive } from "./fixture-server.mjs";
import { endScenario, fixtureOrigin, servePage, startTestEngine, testChild } from "./scenario.mjs";
import { patienceMs, waitFor } from "./wait.mjs";
import { openBrowserPage } from "./browser.mjs";

const manifestPath = "/manifests/corvane.json";
const work = mkdtempSync(join(tmpdir(), "corvane-ui-keyboard-e2e-"));
let server;
let engine;
let browser;
let page;

function siteArchive() {
  const root = join(work, "site");
  mkdirSync(root, { recursive: true });
  writeFileSync(join(root, "index.html"), "<!doctype html><title>Site</title><p>site</p>");
  const archive = join(work, "site.tar.gz");
  execFileSync("tar", ["-czf", archive, "-C", root, "index.html"]);
  return readFileSync(archive);
}

function manifest(origin) {
  const binary = (label, port, args, extra = {}) => ({
    label, source: `${origin}/child.tar.gz`, type: "binary", binary: "bin/test_child", port, args,
    health_check: { method: "tcp", port }, ...extra,
  });
  return JSON.stringify({
    version: "1.0.0",
    services: {
      child: binary("Child", 18085, ["listen", "18085", "forever"]),
      // 1,000 lines wider than any window, then it listens.
      chatty: binary("Chatty", 18086, ["lines", "1000", "300", "listen", "18086", "forever"]),
      // Its check looks at a port nobody listens on: one restart (limited to 1) after which its
      // Running record keeps a next_eligible that soon lies in the past.
      flaky: binary("Flaky", 18087, ["listen", "18087", "forever"], {
        health_check: { method: "tcp", port: 18099, interval: "1s", retries: 1 },
        restart: { mode: "limited", attempts: 1, delay: "6s" },
      }),
      site: { label: "Site", source: `${origin}/site.tar.gz`, type: "static", port: 18088 },
    },
  });
}

const card = (name) => page.locator(`article[data-service="${name}"]`);
const active = () => page.evaluate(() => {
  const element = document.activeElement;
  return {
    tag: element?.tagName,
    role: element?.getAttribute("role"),
    name: element?.getAttribute("aria-label") ?? element?.textContent?.trim(),
    inDialog: Boolean(element?.closest('[aria-modal="true"]')),
  };
});
const press = (key) => page.keyboard.press(key);

// Tab and Shift+Tab `times` times each; focus must stay inside the open modal every time.
async function assertTabStaysInside(times = 8) {
  for (const key of ["Tab", "Shift+Tab"]) {
    for (let i = 0; i < times; i++) {
      await press(key);
      const now = await active();
      assert.equal(now.inDialog, true, `${key} #${i + 1} left the dialog for ${JSON.stringify(now)}`);
    }
  }
}

async function openMenuByKeyboard(label) {
  await card(label.toLowerCase()).getByRole("button", { name: `Actions for ${label}` }).focus();
  await press("Enter");
  await page.getByRole("menu").waitFor();
}

async function chooseByKeyboard(label, item) {
  await openMenuByKeyboard(label);
  for (let i = 0; i < 8 && (await active()).name !== item; i++) await press("ArrowDown");
  assert.equal((await active()).name, item);
  await press("Enter");
}

async function assertFocusBackOn(name) {
  await waitFor(`focus back on ${name}`, async () => (await active()).name === name);
}

before(async () => {
  server = await servePage(work, {
    [manifestPath]: { type: "application/json", body: manifest(fixtureOrigin) },
    "/child.tar.gz": { type: "application/gzip", body: serviceArchive(work, testChild) },
    "/site.tar.gz": { type: "application/gzip", body: siteArchive() },
  });
  engine = startTestEngine(join(work, "home"), server);
  await engine.ready();
  const override = { env: { EXTRA: "1" }, env_merge_strategy: "merge", args: [], args_merge_strategy: "merge" };
  assert.equal((await api("POST", "/api/services/overrides", { child: override })).status, 204);
  ({ browser, page } = await openBrowserPage());
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(`${server.origin}/`);
  await waitFor("every service to run", async () => {
    const { json } = await api("GET", "/api/services");
    return json.data?.length === 4 && json.data.every((service) => service.status.state === "Running");
  });
  await card("chatty").getByText("RUNNING").waitFor();
});

after(() => endScenario(work, { browser, engine, servers: [server] }));

// The card's menu offers Stop first while the page shows the service running; the page may be a
// poll behind the engine (a restart for the override stored before the start).
const childShownRunning = () => card("child").getByText("RUNNING").waitFor();

test("the card's menu answers arrow keys, Home and End; Escape closes it onto its button", async () => {
  await childShownRunning();
  await openMenuByKeyboard("Child");
  assert.equal((await active()).name, "Stop");
  const steps = [["ArrowDown", "Restart"], ["End", "View JSON"], ["ArrowDown", "Stop"], ["ArrowUp", "View JSON"],
    ["Home", "Stop"], ["ArrowDown", "Restart"], ["ArrowDown", "Check Health"]];
  for (const [key, expected] of steps) {
    await press(key);
    assert.equal((await active()).name, expected, `after ${key}`);
  }
  await press("Escape");
  await page.getByRole("menu").waitFor({ state: "detached" });
  await assertFocusBackOn("Actions for Child");
  await press("ArrowUp");
  assert.equal((await active()).name, "View JSON");
  await press("Escape");
});

test("a confirmation takes the focus on Cancel, keeps Tab inside and gives the focus back to the menu button", async () => {
  await childShownRunning();
  await chooseByKeyboard("Child", "Stop");
  await page.getByRole("alertdialog", { name: "Stop Child?" }).waitFor();
  assert.deepEqual(await active(), { tag: "BUTTON", role: null, name: "Cancel", inDialog: true });
  await assertTabStaysInside(4);
  await press("Escape");
  await page.getByRole("alertdialog").waitFor({ state: "detached" });
  await assertFocusBackOn("Actions for Child");
  assert.equal((await api("GET", "/api/services/child")).json.status.state, "Running");
});

test("the open-service dialog takes the focus, keeps it, and gives it back to the card's title", async () => {
  await card("site").getByRole("button", { name: "Site", exact: true }).focus();
  await press("Enter");
  await page.getByRole("dialog", { name: "Open Site" }).waitFor();
  assert.equal((await active()).inDialog, true);
  await assertTabStaysInside(5);
  await press("Escape");
  await page.getByRole("dialog", { name: "Open Site" }).waitFor({ state: "detached" });
  await assertFocusBackOn("Site");
});

// Opens a sheet with `open` (from the keyboard), then: focus on the sheet, Tab kept inside, the
// resize handle reached by Tab and moved by keys, Escape, and focus back on `opener`.
async function checkSheet(name, open, opener) {
  await open();
  const sheet = page.getByRole("dialog", { name });
  await sheet.waitFor();
  assert.deepEqual(await active(), { tag: "SECTION", role: "dialog", name, inDialog: true });
  await assertTabStaysInside(6);
  await sheet.focus();
  await press("Tab");
  assert.equal((await active()).role, "separator", "the resize handle comes first");
  const height = async () => (await sheet.boundingBox()).height;
  const viewport = page.viewportSize().height;
  const before = await height();
  await press("ArrowUp");
  await waitFor("the sheet to grow", async () => Math.abs((await height()) - before - viewport * 0.05) < 2);
  await press("End");
  await waitFor("the sheet at its largest", async () => Math.abs((await height()) - viewport * 0.9) < 2);
  await press("ArrowDown");
  await waitFor("the sheet to shrink", async () => Math.abs((await height()) - viewport * 0.85) < 2);
  await press("Escape");
  await sheet.waitFor({ state: "detached" });
  await assertFocusBackOn(opener);
}

test("each sheet takes the focus, keeps Tab inside, is resized from the keyboard and gives the focus back", async () => {
  await checkSheet("Logs of child", () => chooseByKeyboard("Child", "View Logs"), "Actions for Child");
  await checkSheet("Service JSON - Child", () => chooseByKeyboard("Child", "View JSON"), "Actions for Child");
  for (const [name, button] of [["Raw Manifest JSON", "View manifest JSON"], ["Service Overrides JSON", "View overrides JSON"]]) {
    await checkSheet(name, async () => {
      await page.getByRole("button", { name: button }).focus();
      await press("Enter");
    }, button);
  }
});

test("every field and toggle has an accessible name", async () => {
  const unnamed = (snapshot) =>
    snapshot.split("\n").filter((line) => /^\s*- (searchbox|textbox|combobox|button|separator|menuitem)(:|\s*$| \[)/.test(line) || /button "(Collapse|Expand)"/.test(line));
  assert.deepEqual(unnamed(await page.locator("body").ariaSnapshot()), []);
  await chooseByKeyboard("Child", "View Logs");
  await page.getByRole("searchbox", { name: "Search logs" }).waitFor();
  assert.deepEqual(unnamed(await page.locator("body").ariaSnapshot()), []);
  await press("Escape");
  await chooseByKeyboard("Child", "View JSON");
  await page.getByRole("searchbox", { name: "Search JSON" }).waitFor();
  await page.getByRole("button", { name: 'Collapse "status"' }).waitFor();
  assert.deepEqual(unnamed(await page.locator("body").ariaSnapshot()), []);
  await press("Escape");
});

test("1,000 long lines: wrapping on or off draws a window of measured rows, at the end, without freezing", { timeout: 300_000 }, async () => {
  await chooseByKeyboard("Chatty", "View Logs");
  await page.getByRole("combobox", { name: "Lines" }).selectOption("1000");
  await page.getByRole("button", { name: "Refresh logs" }).click();
  await page.getByText("1000 lines", { exact: true }).waitFor();
  const list = page.getByRole("listbox", { name: "Logs of chatty" });
  const lastRow = list.locator('[role="option"][aria-posinset="1000"]');
  await lastRow.waitFor();
  const unwrapped = await list.getByRole("option").count();
  assert.ok(unwrapped < 120, `${unwrapped} rows drawn without wrap`);

  // A 300-byte line takes two or more rows of text when wrapped (the last line is the short
  // "listening" one, the one before it a long one).
  await page.evaluate(() => new Promise((resolve, reject) => {
    const start = performance.now();
    document.querySelector('[title="Toggle line wrapping"]').click();
    const check = () => {
      const row = document.querySelector('[role="listbox"] [role="option"][aria-posinset="999"]');
      if (row && row.getBoundingClientRect().height >= 32) resolve();
      else if (performance.now() - start > 120_000) reject(new Error("the last row was never drawn wrapped"));
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }));
  const wrapped = await list.getByRole("option").count();
  assert.ok(wrapped < 60, `${wrapped} rows drawn with wrap`);
  // The view sticks to the end: the last row is in view.
  const [rowBox, listBox] = [await lastRow.boundingBox(), await list.boundingBox()];
  assert.ok(rowBox.y + rowBox.height <= listBox.y + listBox.height + 2 && rowBox.y + rowBox.height > listBox.y, "last row in view");
  // Scrolled to the top, the first rows are drawn in their place.
  await list.evaluate((element) => (element.scrollTop = 0));
  await list.locator('[role="option"][aria-posinset="1"]').waitFor();
  assert.ok((await list.getByRole("option").count()) < 60);
  console.log(`with 1,000 lines: rows drawn ${unwrapped} without wrap, ${wrapped} with`);
  await press("Escape");
});

test("at rest the status bar counts only restarts still to come, calls no check overdue within the engine's cycle, and animates nothing", { timeout: 300_000 }, async () => {
  const bar = page.getByRole("list", { name: "Orchestrator status" });
  await page.locator("[data-sonner-toast]").first().waitFor({ state: "detached", timeout: 15_000 }).catch(() => undefined);
  let sawPending = false;
  let sawPast = false;
  let mismatchSince = null;
  const deadline = Date.now() + patienceMs;
  while (Date.now() < deadline) {
    const { json } = await api("GET", "/api/services");
    const now = Date.now();
    const times = json.data.map((service) => service.status.restart?.next_eligible).filter(Boolean).map(Date.parse);
    const text = await bar.textContent();
    // Near a crossing the page may be a poll behind: such samples do not count.
    if (times.every((time) => Math.abs(time - now) > 4_000)) {
      const expected = times.filter((time) => time > now).length;
      const shown = Number(/(\d+) restarts? pending/.exec(text)?.[1] ?? 0);
      // The page polls on its own timer, so a restart planned since its last poll shows a poll
      // later; only a difference that outlasts several polls is a fault.
      if (shown === expected) mismatchSince = null;
      else mismatchSince ??= now;
      assert.ok(mismatchSince === null || now - mismatchSince < 15_000, `bar "${text}" at ${new Date(now).toISOString()} with ${JSON.stringify(times.map((t) => new Date(t).toISOString()))}`);
      sawPending ||= expected > 0;
      sawPast ||= times.some((time) => time < now);
    }
    assert.doesNotMatch(text, /Next health check:\s*\d+s overdue/, text);
    await page.waitForTimeout(700);
    if (sawPending && sawPast) break;
  }
  assert.ok(sawPast, "a Running record with a next_eligible in the past was seen");
  // Nothing moves on a page at rest.
  assert.equal(await page.evaluate(() => document.getAnimations().filter((animation) => animation.playState === "running").length), 0);
  assert.equal(await page.locator(".animate-pulse").count(), 0);
});
