// `npm run e2e`: the browser tests inside a network namespace of its own.
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
// `npm run e2e -- sync.e2e.mjs` runs one file.
const files = process.argv.length > 2
  ? process.argv.slice(2)
  : ["dashboard.e2e.mjs", "settings.e2e.mjs", "sync.e2e.mjs", "first-run.e2e.mjs", "keyboard.e2e.mjs"];
const result = spawnSync(
  join(here, "in-own-network.sh"),
  [process.execPath, "--test", "--test-concurrency=1", ...files.map((file) => join(here, file))],
  { stdio: "inherit" },
);
process.exit(result.status ?? 1);
