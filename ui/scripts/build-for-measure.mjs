import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

export const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), "..");

// A production build into a folder of its own, with Vite's chunk manifest.
export async function buildForMeasure() {
  const outDir = mkdtempSync(join(tmpdir(), "corvane-ui-measure-"));
  await build({ root: uiDir, mode: "production", logLevel: "warn", build: { outDir, manifest: true } });
  return outDir;
}
