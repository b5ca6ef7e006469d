// What the browser tests set up alike: the page's e2e build, served by the fixture server on the
// port that build's default manifest address names, and the real `corvane run` on a home of the
// test's own; and the teardown that ends all of it.
import { rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { killProcessesMentioning, startEngine } from "./engine.mjs";
import { startFixtureServer } from "./fixture-server.mjs";

export const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const testChild = resolve(uiDir, process.env.CORVANE_TEST_CHILD ?? "../build/test/engine/tests/test_child");
const engineExecutable = resolve(uiDir, process.env.CORVANE_ENGINE ?? "../build/test/engine/corvane");
// The e2e build's default manifest address (.env.e2e) points here.
const fixturePort = 7391;
export const fixtureOrigin = `http://127.0.0.1:${fixturePort}`;

// Builds the page into the test's folder and serves it with `files` (path → { type, body }).
// `mode` "e2e-plain" builds without a default manifest or cloud API (.env.e2e-plain).
export async function servePage(work, files, { mode = "e2e" } = {}) {
  const pageDir = join(work, "dist");
  await build({ root: uiDir, mode, logLevel: "warn", build: { outDir: pageDir } });
  return startFixtureServer({ port: fixturePort, pageDir, files });
}

// `corvane run` on `home`, allowing the served page's origin; the caller awaits its ready().
export function startTestEngine(home, server) {
  return startEngine({ executable: engineExecutable, home, corsOrigin: server.origin });
}

// Ends what a test started, in this order, skipping what it never got to start; then every
// process still naming its folder, then the folder.
export async function endScenario(work, { browser, engine, servers }) {
  await browser?.close();
  await engine?.stop();
  for (const server of servers) await server?.close();
  killProcessesMentioning(work);
  rmSync(work, { recursive: true, force: true });
}
