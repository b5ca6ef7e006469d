// The served document passes Redocly's OpenAPI-conformance lint (errors fail the test; the
// "recommended" ruleset's warnings are printed, not enforced), and HEAD of the page carries no body.
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { startServer } = require('./api_doc_server.cjs');

const redocly = path.join(process.env.API_DOC_TOOLS, 'node_modules', '.bin', 'redocly');
// Redocly's own name for its ruleset of OpenAPI conformance checks.
const conformanceRuleset = 'spec';
// The lint runs offline: no telemetry, no update check.
const env = { ...process.env, REDOCLY_TELEMETRY: 'off', REDOCLY_SUPPRESS_UPDATE_NOTICE: 'true' };

function rawHead(port, target) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let received = '';
    socket.on('data', (chunk) => { received += chunk.toString('latin1'); });
    socket.on('end', () => resolve(received));
    socket.on('error', reject);
    socket.write(`HEAD ${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`);
  });
}

function lint(file, ruleset) {
  try {
    return { ok: true, output: execFileSync(redocly, ['lint', '--extends', ruleset, file], { env, encoding: 'utf8', stdio: 'pipe' }) };
  } catch (failure) {
    return { ok: false, output: `${failure.stdout}${failure.stderr}` };
  }
}

async function main() {
  const server = await startServer(process.argv[2]);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-openapi-'));
  let failed = false;
  try {
    const answer = await fetch(`${server.base}/api/openapi.json`);
    const type = answer.headers.get('content-type');
    const text = await answer.text();
    if (answer.status !== 200 || type !== 'application/json') throw new Error(`GET /api/openapi.json: ${answer.status} ${type}`);
    const file = path.join(folder, 'openapi.json');
    fs.writeFileSync(file, text);

    const head = await rawHead(server.port, '/api/docs');
    const [headers, body] = head.split('\r\n\r\n');
    if (!headers.startsWith('HTTP/1.1 200') || !/content-type: text\/html; charset=utf-8/i.test(headers) || body !== '') {
      throw new Error(`HEAD /api/docs answered:\n${head}`);
    }

    const conformance = lint(file, conformanceRuleset);
    console.log(conformance.output);
    if (!conformance.ok) failed = true;
    const recommended = lint(file, 'recommended');
    console.log(`recommended ruleset (not enforced):\n${recommended.output}`);
  } finally {
    server.stop();
    fs.rmSync(folder, { recursive: true, force: true });
  }
  console.log(failed ? '0 passed, 1 failed' : '1 passed, 0 failed');
  process.exit(failed ? 1 : 0);
}

main().catch((error) => { console.error(error); process.exit(1); });
