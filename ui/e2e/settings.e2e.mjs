// The settings page in Debian's chromium against the real `corvane run`, inside a network
// namespace of its own (e2e/in-own-network.sh): fixed ports are safe there.
import { existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { api } from "./engine.mjs";
import { serviceArchive } from "./fixture-server.mjs";
import { endScenario, fixtureOrigin, servePage, startTestEngine, testChild } from "./scenario.mjs";
import { waitFor } from "./wait.mjs";
import { openBrowserPage } from "./browser.mjs";

const childPort = 18082;
const firstManifestPath = "/manifests/corvane.json";
const secondManifestPath = "/manifests/second.json";

const work = mkdtempSync(join(tmpdir(), "corvane-ui-settings-e2e-"));
const home = join(work, "home");
// The engine's data folder for a home without XDG variables.
const dataDir = join(home, ".local", "share", "corvane");
let server;
let engine;
let browser;
let page;

function manifest(origin, version) {
  return JSON.stringify({
    version,
    services: {
      child: {
        label: "Child",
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

const orchestratorState = async () => (await api("GET", "/api/orchestrator/status")).json.status;
const toast = (text) => page.locator("[data-sonner-toast]", { hasText: text }).last();
const button = (name) => page.getByRole("button", { name, exact: true });
const manifestField = () => page.getByLabel("Manifest URL", { exact: true });

async function confirmIn(open, confirm = open) {
  await button(open).click();
  await page.getByRole("alertdialog").getByRole("button", { name: confirm, exact: true }).click();
}

async function openSettings() {
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByText("Configure your Corvane application").waitFor();
}

async function stopOrchestrator() {
  await confirmIn("Stop Orchestrator");
  await toast("Orchestrator stopped successfully").waitFor();
  await waitFor("the engine to stop", async () => (await orchestratorState()) === "stopped");
  await button("Start Orchestrator").waitFor();
}

before(async () => {
  server = await servePage(work, {
    [firstManifestPath]: { type: "application/json", body: manifest(fixtureOrigin, "1.0.0") },
    [secondManifestPath]: { type: "application/json", body: manifest(fixtureOrigin, "2.0.0") },
    "/child.tar.gz": { type: "application/gzip", body: serviceArchive(work, testChild) },
  });
  engine = startTestEngine(home, server);
  await engine.ready();
  ({ browser, page } = await openBrowserPage());
});

after(() => endScenario(work, { browser, engine, servers: [server] }));

test("while the orchestrator runs, the resets are disabled with their note; the manifest update stays offered", async () => {
  await page.goto(`${server.origin}/`);
  await toast("Corvane initialized").waitFor();
  await waitFor("the engine to run", async () => (await orchestratorState()) === "running");
  await openSettings();
  await page.getByText("Current version: 1.0.0").waitFor();
  await button("Stop Orchestrator").waitFor();
  for (const name of ["Reset Cache", "Reset Database", "Reset All Data"]) {
    assert.equal(await button(name).isDisabled(), true, `${name} is disabled`);
  }
  // A running orchestrator is restarted by the update, so it is no reason to refuse it;
  // only the address already loaded is.
  assert.equal(await button("Update Manifest").isDisabled(), true);
  await page.getByText("This URL is already the current manifest source").waitFor();
  await manifestField().fill(`${server.origin}${secondManifestPath}`);
  assert.equal(await button("Update Manifest").isDisabled(), false);
  await page.getByText("The orchestrator restarts with the new manifest").waitFor();
  await manifestField().fill(`${server.origin}${firstManifestPath}`);
  await page.getByText("Stop the orchestrator to access reset operations").waitFor();
  assert.equal(await button("Start Orchestrator").count(), 0);
});

test("stopped, a manifest update loads the second manifest; the page and the dashboard follow it", async () => {
  await stopOrchestrator();
  const secondAddress = `${server.origin}${secondManifestPath}`;
  await manifestField().fill(secondAddress);
  await button("Update Manifest").click();
  const dialog = page.getByRole("alertdialog");
  const question = await dialog.textContent();
  assert.ok(question.includes(secondAddress) && question.includes("Current version: 1.0.0"), question);
  await dialog.getByRole("button", { name: "Update Manifest" }).click();
  await toast("Manifest updated successfully").waitFor();
  await page.getByText("Current version: 2.0.0").waitFor();
  assert.equal(server.hits(secondManifestPath), 1);
  assert.equal((await api("GET", "/api/manifest")).json.version, "2.0.0");
  // The engine keeps the address it loaded from, so the same address is not offered again.
  await page.getByText("This URL is already the current manifest source").waitFor();
  assert.equal(await button("Update Manifest").isDisabled(), true);

  await confirmIn("Start Orchestrator");
  await toast("Orchestrator started successfully").waitFor();
  await button("Back to Dashboard").click();
  await page.getByText("Monitor and manage your services").waitFor();
  await page.getByText("v2.0.0 (127.0.0.1)").waitFor();
});

// The engine opens a fresh database in the new folder at once, so its files may be back by the
// time the answer arrives; everything that was there before must be gone.
const freshEngineEntry = /^(corvane\.db(-wal|-shm|-journal)?|engine\.lock|services)$/;

test("Reset All Data empties the engine's data folder", async () => {
  await openSettings();
  // A second visit starts at the default address again.
  assert.equal(await manifestField().inputValue(), `${server.origin}${firstManifestPath}`);
  await stopOrchestrator();
  const leftovers = [join(dataDir, "left-over.txt"), join(dataDir, "services", "child", "left-over.log")];
  mkdirSync(join(dataDir, "services", "child"), { recursive: true });
  for (const file of leftovers) writeFileSync(file, "from before the reset");

  await confirmIn("Reset All Data");
  await toast("All data reset successfully").waitFor();
  assert.equal(existsSync(dataDir), true);
  assert.deepEqual(readdirSync(dataDir, { recursive: true }).filter((entry) => !freshEngineEntry.test(entry)), []);
});
