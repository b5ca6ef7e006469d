import { readFileSync } from "node:fs";
import { extname, join } from "node:path";
import { launchChromium } from "../e2e/browser.mjs";

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

// Debian's chromium with one page that loads the build in `outDir` as http://ui.test, served by
// request interception, so no port is opened.
export async function openMeasuredPage(outDir, pageOptions = {}) {
  const browser = await launchChromium();
  const page = await browser.newPage(pageOptions);
  await page.route("http://ui.test/**", (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = join(outDir, path === "/" ? "index.html" : path);
    try {
      route.fulfill({ body: readFileSync(file), contentType: types[extname(file)] ?? "application/octet-stream" });
    } catch {
      route.fulfill({ status: 404 });
    }
  });
  return { browser, page };
}
