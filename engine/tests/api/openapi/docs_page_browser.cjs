// /api/docs in Debian's Chromium: the viewer script that the page asks the CDN for is served from
// the pinned npm package (so its integrity hash is checked against that file), every other outside
// request is refused, and the rendered page shows the API's title and its five tags.
// API_DOCS_SCREENSHOT=<file> keeps a screenshot.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('./api_doc_server.cjs');

const tools = path.join(process.env.API_DOC_TOOLS, 'node_modules');
const { chromium } = require(path.join(tools, 'playwright-core'));
const viewerPackage = path.join(process.env.API_DOC_TOOLS, 'viewer', 'package');
const cdnPrefix = 'https://cdn.jsdelivr.net/npm/@scalar/api-reference@1.82.1/';
const tags = ['health', 'Manifest', 'Service Overrides', 'Service Control', 'Orchestrator'];
const patienceMs = 240_000;

async function main() {
  const server = await startServer(process.argv[2]);
  let browser;
  let failed = false;
  try {
    // Playwright gives the browser a fresh temporary profile of its own.
    browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'],
    });
    const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
    // Every wait is a deadline for a failure to show, not a bound on the page: on a busy machine a
    // fresh profile's first parse of the viewer's 4.6 MB script alone can outlast Playwright's 30 s.
    page.setDefaultTimeout(patienceMs);
    page.setDefaultNavigationTimeout(patienceMs);
    const served = [];
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.route('**/*', async (route) => {
      const url = route.request().url();
      if (url.startsWith(server.base)) return route.continue();
      if (url.startsWith(cdnPrefix)) {
        const file = path.join(viewerPackage, new URL(url).pathname.slice(new URL(cdnPrefix).pathname.length));
        if (file.startsWith(viewerPackage) && fs.existsSync(file)) {
          served.push(url);
          return route.fulfill({
            status: 200,
            headers: { 'content-type': 'application/javascript', 'access-control-allow-origin': '*' },
            body: fs.readFileSync(file),
          });
        }
      }
      return route.abort();
    });

    // The page's load event waits for that script to run; the rendered title is what counts.
    await page.goto(`${server.base}/api/docs`, { waitUntil: 'commit' });
    await page.getByText('Corvane API').first().waitFor({ state: 'visible' });
    for (const tag of tags) {
      await page.getByText(tag, { exact: true }).first().waitFor({ state: 'attached' });
    }
    if (!served.some((url) => url.endsWith('/dist/browser/standalone.js'))) throw new Error('the viewer script was never asked for');
    if (process.env.API_DOCS_SCREENSHOT) await page.screenshot({ path: process.env.API_DOCS_SCREENSHOT });
    if (errors.length) console.log(`page errors (not enforced):\n${errors.join('\n')}`);
  } catch (error) {
    console.error(error);
    failed = true;
  } finally {
    if (browser) await browser.close();
    server.stop();
  }
  console.log(failed ? '0 passed, 1 failed' : '1 passed, 0 failed');
  process.exit(failed ? 1 : 0);
}

main().catch((error) => { console.error(error); process.exit(1); });
