// `npm run e2e`: the browser test inside a network namespace of its own.
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const result = spawnSync(
  join(here, "in-own-network.sh"),
  [process.execPath, "--test", "--test-concurrency=1", join(here, "dashboard.e2e.mjs"), join(here, "settings.e2e.mjs")],
  { stdio: "inherit" },
);
process.exit(result.status ?? 1);
