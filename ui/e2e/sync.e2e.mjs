// The sync set-up in Debian's chromium against the real `corvane run`, with a fake cloud API and a
// fake sync service, inside a network namespace of its own (e2e/in-own-network.sh).
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { loadEnv } from "vite";
import { api } from "./engine.mjs";
import { endScenario, fixtureOrigin, servePage, startTestEngine, uiDir } from "./scenario.mjs";
import { waitFor } from "./wait.mjs";
import { openBrowserPage } from "./browser.mjs";

// The e2e build's addresses (.env.e2e): the page and manifest on 7391, the cloud API on 7392.
const buildSettings = loadEnv("e2e", uiDir, "VITE_");
const cloudPort = 7392;
const tolvadPort = 18090;
const manifestPath = "/manifests/corvane.json";
const otherOverride = { env: { KEEP: "yes" }, env_merge_strategy: "merge", args: [], args_merge_strategy: "merge" };
const organization = { id: "org-1", name: "Acme Clinic", type: "clinic", description: "Front desk" };
const statusDocument = {
  connection: { state: "connected", lastError: null, uptime: 125_000, reconnectAttempts: 0 },
  downstream: { status: "synced", mode: "live", pendingLogs: 0, lastSyncTime: null },
  upstream: { status: "synced", queueSize: 0, lastPushTime: null },
  workers: { pull: { status: "idle" }, push: { status: "idle" } },
};

const work = mkdtempSync(join(tmpdir(), "corvane-ui-sync-e2e-"));
let server;
let cloud;
let engine;
let browser;
let page;
let cspViolations;

// The fake sync service: a shell wrapper (the engine runs a binary) that starts node on a script
// serving /status on the port the manifest passes; it reports the credentials it was started with.
function tolvadArchive() {
  const root = join(work, "archive");
  mkdirSync(join(root, "bin"), { recursive: true });
  writeFileSync(join(root, "bin", "tolvad.mjs"), `
    import { createServer } from "node:http";
    const document = ${JSON.stringify(statusDocument)};
    const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "Accept, Content-Type" };
    createServer((request, response) => {
      if (request.method === "OPTIONS") return response.writeHead(204, cors).end();
      if (request.url !== "/status") return response.writeHead(404, cors).end();
      const started = { SYNC_KEY: process.env.SYNC_KEY ?? null, ENC_MEDICAL_RECORDS: process.env.ENC_MEDICAL_RECORDS ?? null };
      response.writeHead(200, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify({ ...document, started }));
    }).listen(Number(process.argv[2]), "127.0.0.1");
  `);
  writeFileSync(join(root, "bin", "tolvad"), `#!/bin/sh\nexec "${process.execPath}" "\${0%/*}/tolvad.mjs" "$@"\n`);
  chmodSync(join(root, "bin", "tolvad"), 0o755);
  const archive = join(work, "tolvad.tar.gz");
  execFileSync("tar", ["-czf", archive, "-C", root, "bin"]);
  return readFileSync(archive);
}

function manifest(origin) {
  return JSON.stringify({
    version: "1.0.0",
    services: {
      tolvad: {
        label: "Tolvad Sync",
        source: `${origin}/tolvad.tar.gz`,
        type: "binary",
        binary: "bin/tolvad",
        port: tolvadPort,
        args: [String(tolvadPort)],
        health_check: { method: "tcp", port: tolvadPort },
      },
    },
  });
}

// The vendor's cloud API as far as the set-up uses it; answers CORS preflights, records requests.
async function startFakeCloud() {
  const requests = [];
  let clients = 0;
  const cors = {
    "Access-Control-Allow-Origin": "*",
    "Access-Control-Allow-Methods": "GET, POST",
    "Access-Control-Allow-Headers": "Content-Type, Accept, Authorization",
  };
  const answer = (response, status, body) =>
    response.writeHead(status, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify(body));
  const cloudServer = createServer(async (request, response) => {
    if (request.method === "OPTIONS") return response.writeHead(204, cors).end();
    const chunks = [];
    for await (const chunk of request) chunks.push(chunk);
    const body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString()) : undefined;
    const url = new URL(request.url, "http://cloud");
    requests.push({ method: request.method, path: url.pathname, query: url.search, authorization: request.headers.authorization, body });
    if (request.method === "POST" && url.pathname === "/auth/sign-in/email") {
      return answer(response, 200, { user: { id: "user-1", email: body.email, name: "Nurse" }, token: "token-1" });
    }
    if (request.method === "GET" && url.pathname === "/organization-members" && url.searchParams.get("uid") === "user-1") {
      return answer(response, 200, { data: [{ organization }] });
    }
    if (request.method === "POST" && url.pathname === "/system-varnlofts") {
      clients += 1;
      return answer(response, 201, { id: `client-${clients}`, organization: body.organization });
    }
    return answer(response, 404, { message: "no such route" });
  });
  await new Promise((resolve) => cloudServer.listen(cloudPort, "127.0.0.1", resolve));
  return { requests, close: () => new Promise((resolve) => cloudServer.close(resolve)) };
}

const card = () => page.locator('article[data-service="tolvad"]');
const syncRow = () => card().locator("[data-sync-level]");
const toast = (text) => page.locator("[data-sonner-toast]", { hasText: text }).last();
const storedOverrides = async () => (await api("GET", "/api/services/overrides")).json;
const engineService = async () => (await api("GET", "/api/services/tolvad")).json;
const tolvadStarted = async () => (await (await fetch(`http://127.0.0.1:${tolvadPort}/status`)).json()).started;

async function signInAndContinue() {
  await page.getByLabel(/^Email/).fill("  nurse@clinic.example ");
  await page.getByLabel(/^Password/).fill("correct horse");
  await page.getByRole("button", { name: "Sign In" }).click();
  await page.getByText("Select Organization").waitFor();
  // The only organisation is preselected.
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByText("Configuring sync for Acme Clinic...").waitFor({ state: "detached" });
  const failure = page.locator('[data-sonner-toast][data-type="error"]');
  assert.equal(await failure.count(), 0, `the set-up failed: ${await failure.allTextContents()}`);
}

function assertCloudCalls(requests) {
  assert.deepEqual(requests.map((request) => `${request.method} ${request.path}`), [
    "POST /auth/sign-in/email",
    "GET /organization-members",
    "POST /system-varnlofts",
  ]);
  assert.deepEqual(requests[0].body, { email: "nurse@clinic.example", password: "correct horse" });
  assert.equal(requests[1].query, "?uid=user-1&$expand=organization");
  assert.equal(requests[1].authorization, "Bearer token-1");
  assert.deepEqual(requests[2].body, { organization: "org-1" });
  assert.equal(requests[2].authorization, "Bearer token-1");
}

before(async () => {
  server = await servePage(work, {
    [manifestPath]: { type: "application/json", body: manifest(fixtureOrigin) },
    "/tolvad.tar.gz": { type: "application/gzip", body: tolvadArchive() },
  });
  cloud = await startFakeCloud();
  engine = startTestEngine(join(work, "home"), server);
  await engine.ready();
  // Overrides of another service, stored before any set-up: they must survive it.
  assert.equal((await api("POST", "/api/services/overrides", { other: otherOverride })).status, 204);
  ({ browser, page, cspViolations } = await openBrowserPage());
});

after(() => endScenario(work, { browser, engine, servers: [cloud, server] }));

test("without credentials the dashboard sends the user to /configure, whose set-up writes four variables", async () => {
  await page.goto(`${server.origin}/`);
  await page.waitForURL("**/configure");
  // A restart is refused while the archive is still being fetched; a person signs in later than this.
  await waitFor("the service to run", async () => (await engineService()).status.state === "Running");
  await signInAndContinue();
  await page.waitForURL((url) => url.pathname === "/");
  await toast("Sync configuration saved").waitFor();
  assertCloudCalls(cloud.requests);

  const overrides = await storedOverrides();
  assert.deepEqual(overrides.other, otherOverride);
  const { env, ...rest } = overrides.tolvad;
  assert.deepEqual(rest, { env_merge_strategy: "merge", args: [], args_merge_strategy: "merge" });
  assert.deepEqual(Object.keys(env).sort(), ["SYNC_INSTANCE_ID", "SYNC_KEY", "SYNC_ORGANIZATION", "SYNC_REMOTE_URI"]);
  assert.equal(env.SYNC_KEY, "client-1");
  assert.equal(env.SYNC_ORGANIZATION, "org-1");
  // The cloud API's host is an address: the sync server is taken as it is.
  assert.equal(env.SYNC_REMOTE_URI, buildSettings.VITE_CLOUD_API_URL);
  assert.match(env.SYNC_INSTANCE_ID, /^[A-Za-z0-9_-]{21}$/);
});

test("the card of the configured service shows its configuration and the sync service's summary", async () => {
  await card().getByText("✓ Configured").waitFor();
  await syncRow().filter({ hasText: /^Synced$/ }).waitFor();
  await waitFor("the service to run with its credentials", async () => (await tolvadStarted()).SYNC_KEY === "client-1");
});

test("Reconfigure in the dialog writes nine variables with the build's key and keeps other services' overrides", async () => {
  cloud.requests.length = 0;
  await card().getByRole("button", { name: "Actions for Tolvad Sync" }).click();
  await page.getByRole("menuitem", { name: "Reconfigure" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Continue" }).click();
  await page.getByRole("dialog").waitFor();
  await signInAndContinue();
  await toast("Tolvad service configured for Acme Clinic").waitFor();
  await page.getByRole("dialog").waitFor({ state: "detached" });
  assertCloudCalls(cloud.requests);

  const overrides = await storedOverrides();
  assert.deepEqual(overrides.other, otherOverride);
  const env = overrides.tolvad.env;
  assert.equal(Object.keys(env).length, 9);
  assert.equal(env.SYNC_KEY, "client-2");
  for (const variable of ["ENC_BILLING_INVOICES", "ENC_BILLING_ITEMS", "ENC_BILLING_PAYMENTS", "ENC_MEDICAL_RECORDS", "ENC_PERSONAL_DETAILS"]) {
    assert.equal(env[variable], buildSettings.VITE_SYNC_ENCRYPTION_KEY);
  }
  await waitFor("the restarted service to have the new credentials", async () => {
    const started = await tolvadStarted();
    return started.SYNC_KEY === "client-2" && started.ENC_MEDICAL_RECORDS === buildSettings.VITE_SYNC_ENCRYPTION_KEY;
  });
});

test("after a stop the card keeps the last summary, marked (Last)", async () => {
  await syncRow().filter({ hasText: /^Synced$/ }).waitFor();
  await card().getByRole("button", { name: "Actions for Tolvad Sync" }).click();
  await page.getByRole("menuitem", { name: "Stop" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Stop Service" }).click();
  await waitFor("the engine to stop the service", async () => (await engineService()).status.state === "Stopped");
  await syncRow().filter({ hasText: "Synced (Last)" }).waitFor();
});

test("the set-up ran under the page's content-security policy without a violation", () => {
  assert.deepEqual(cspViolations, []);
});
