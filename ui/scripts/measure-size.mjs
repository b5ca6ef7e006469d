// The dashboard route's download: the entry chunk, the route's chunk, everything they import
// statically, and their stylesheets, each gzipped. Target: at most 200 KiB.
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { buildForMeasure } from "./build-for-measure.mjs";

const outDir = await buildForMeasure();
const manifest = JSON.parse(readFileSync(join(outDir, ".vite", "manifest.json"), "utf8"));
const routeKey = Object.keys(manifest).find((key) => key.endsWith("pages/dashboard/DashboardRoute.tsx"));
const files = new Set();
const visit = (key) => {
  const chunk = manifest[key];
  if (!chunk || files.has(chunk.file)) return;
  files.add(chunk.file);
  for (const css of chunk.css ?? []) files.add(css);
  for (const imported of chunk.imports ?? []) visit(imported);
};
visit("index.html");
visit(routeKey);

let total = 0;
for (const file of [...files].sort()) {
  const size = gzipSync(readFileSync(join(outDir, file)), { level: 9 }).length;
  total += size;
  console.log(`${(size / 1024).toFixed(1).padStart(7)} KiB  ${file}`);
}
console.log(`${(total / 1024).toFixed(1).padStart(7)} KiB  dashboard route, JS and CSS, gzip (target 200 KiB)`);
rmSync(outDir, { recursive: true, force: true });
process.exit(total <= 200 * 1024 ? 0 : 1);
