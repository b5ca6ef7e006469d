// Real answers of the API, served over an engine with sample state (api_engine_server), validate
// against the schema that the served document itself names for their operation and status, with
// ajv (JSON Schema 2020-12) and ajv-formats. The request bodies sent validate against the
// document's request schemas, and a body the engine refuses is refused by the document too. Every
// operation of the document is driven at least once; a status the document does not list must be
// one the case expects to be undocumented.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startServer } = require('./api_doc_server.cjs');

const tools = path.join(process.env.API_DOC_TOOLS, 'node_modules');
const Ajv2020 = require(path.join(tools, 'ajv', 'dist', '2020')).default;
const addFormats = require(path.join(tools, 'ajv-formats')).default;

const documentId = 'https://corvane.invalid/openapi.json';

// The document as one schema resource, so that its own "#/components/schemas/..." references and
// JSON pointers into its operations resolve. Its top-level keys are not schema keywords: declared
// as annotations, everything else stays strict (an unknown keyword or format in a schema fails).
function documentValidator(document) {
  const ajv = new Ajv2020({ strict: true, allErrors: true, allowUnionTypes: true });
  addFormats(ajv);
  for (const key of Object.keys(document)) ajv.addKeyword(key);
  ajv.addSchema({ ...document, $id: documentId });
  return (pointer) => {
    const validate = ajv.getSchema(`${documentId}#${pointer}`);
    assert.ok(validate, `the document has no schema at ${pointer}`);
    return validate;
  };
}

const escapePointer = (token) => token.replaceAll('~', '~0').replaceAll('/', '~1');
const jsonSchemaPointer = (...tokens) => `/${[...tokens, 'content', 'application/json', 'schema'].map(escapePointer).join('/')}`;

// Keys of `value` (at `at`) that no schema applying to them names: the schemas leave additional
// properties open, so a field renamed on one side only would otherwise pass. Follows "$ref",
// every "allOf" item and the "oneOf"/"anyOf" items that the value fits, as validation does.
function undescribedKeys(document, schemaAt, pointer, value, at = '') {
  const get = (p) => p.split('/').slice(1).reduce((node, token) => node[token.replaceAll('~1', '/').replaceAll('~0', '~')], document);
  const applying = [];
  const gather = (p) => {
    const schema = get(p);
    if (schema.$ref) gather(schema.$ref.slice(1));
    (schema.allOf || []).forEach((_, i) => gather(`${p}/allOf/${i}`));
    for (const choice of ['oneOf', 'anyOf']) {
      (schema[choice] || []).forEach((_, i) => { if (schemaAt(`${p}/${choice}/${i}`)(value)) gather(`${p}/${choice}/${i}`); });
    }
    applying.push(p);
  };
  gather(pointer);

  const found = [];
  const named = new Set();
  let open = false;
  let isObjectSchema = false;
  for (const p of applying) {
    const schema = get(p);
    if (schema.properties) {
      isObjectSchema = true;
      for (const key of Object.keys(schema.properties)) {
        named.add(key);
        if (value && typeof value === 'object' && key in value) {
          found.push(...undescribedKeys(document, schemaAt, `${p}/properties/${escapePointer(key)}`, value[key], `${at}/${key}`));
        }
      }
    }
    if (schema.additionalProperties && value && typeof value === 'object' && !Array.isArray(value)) {
      open = true;
      for (const key of Object.keys(value).filter((k) => !(schema.properties && k in schema.properties))) {
        found.push(...undescribedKeys(document, schemaAt, `${p}/additionalProperties`, value[key], `${at}/${key}`));
      }
    }
    if (schema.items && Array.isArray(value)) {
      value.forEach((item, i) => found.push(...undescribedKeys(document, schemaAt, `${p}/items`, item, `${at}/${i}`)));
    }
  }
  if (isObjectSchema && !open && value && typeof value === 'object' && !Array.isArray(value)) {
    found.push(...Object.keys(value).filter((key) => !named.has(key)).map((key) => `${at}/${key}`));
  }
  return found;
}


function describeErrors(errors) {
  return (errors || []).map((e) => `  ${e.instancePath || '/'} ${e.message} (${e.schemaPath})`).join('\n');
}

// The cases, in order: each may change the engine's state for the ones after it. `route` is the
// document's path and method; `status` the answer expected; `schemaOf` another documented status
// whose schema the answer must fit (the 201 of a new manifest version is not listed); `documented:
// false` a status the document leaves out on purpose; `refused` a request body the document's
// schema must refuse as the engine does; `check` what the answer must show besides its schema.
function cases(sample) {
  const services = (body) => Object.fromEntries(body.data.map((entry) => [entry.name, entry]));
  const manifest = JSON.parse(fs.readFileSync(sample.manifestFile, 'utf8'));
  return [
    // Services, their health and logs, while no reconcile loop replaces the sample state.
    { route: ['/api/services', 'get'], target: '/api/services', status: 200, check: (body) => {
      const byName = services(body);
      const shown = Object.fromEntries(Object.entries(byName).map(([name, entry]) => [name, `${entry.type} ${entry.status.state}`]));
      assert.deepEqual(shown, {
        api: 'binary Running', web: 'static Running', fetching: 'binary Downloading',
        idle: 'binary Stopped', site: 'static Stopped', legacy: 'binary Running',
      });
      assert.equal(body.total, 6);
      assert.equal(byName.site.port, 2, 'the variant for the host platform is applied');
    } },
    { route: ['/api/services', 'get'], target: '/api/services?offset=4&limit=1', status: 200,
      check: (body) => assert.deepEqual([body.data.length, body.total], [1, 6]) },
    { route: ['/api/services', 'get'], target: '/api/services?limit=-1', status: 400, documented: false },
    { route: ['/api/services/{name}', 'get'], target: '/api/services/web', status: 200,
      check: (body) => assert.equal(body.status.state, 'Running') },
    { route: ['/api/services/{name}', 'get'], target: '/api/services/legacy', status: 200,
      check: (body) => assert.equal(body.source, 'recovered') },
    { route: ['/api/services/{name}', 'get'], target: '/api/services/ghost', status: 404 },
    { route: ['/api/services/{name}/healthcheck', 'post'], target: '/api/services/api/healthcheck', status: 200,
      check: (body) => assert.equal(body.status, 'healthy') },
    { route: ['/api/services/{name}/healthcheck', 'post'], target: '/api/services/idle/healthcheck', status: 200,
      check: (body) => assert.deepEqual([body.status, body.consecutive_failures], ['unhealthy', 1]) },
    { route: ['/api/services/{name}/healthcheck', 'post'], target: '/api/services/legacy/healthcheck', status: 422 },
    { route: ['/api/services/{name}/healthcheck', 'post'], target: '/api/services/ghost/healthcheck', status: 404 },
    { route: ['/api/services/{name}/logs', 'get'], target: '/api/services/api/logs?lines=5', status: 200,
      check: (body) => assert.deepEqual(body.data.map((entry) => `${entry.source} ${entry.level} ${entry.message}`),
        ['stdout info listening', 'stdout info ready', 'stderr error warning: slow disk']) },
    { route: ['/api/services/{name}/logs', 'get'], target: '/api/services/legacy/logs', status: 404 },
    { route: ['/api/services/{name}/start', 'post'], target: '/api/services/legacy/start', status: 422 },
    { route: ['/api/services/{name}/start', 'post'], target: '/api/services/ghost/start', status: 404 },
    { route: ['/api/services/{name}/stop', 'post'], target: '/api/services/fetching/stop', status: 204 },
    { route: ['/api/services/{name}/restart', 'post'], target: '/api/services/ghost/restart', status: 404 },
    { route: ['/api/services', 'delete'], target: '/api/services', status: 405, undocumentedRoute: true,
      check: (body, answer) => assert.equal(answer.headers.get('allow'), 'GET,HEAD') },
    { route: ['/api/services/', 'get'], target: '/api/services/', status: 404, undocumentedRoute: true },

    // The manifest: stored, listed, loaded again, set.
    { route: ['/api/manifest', 'get'], target: '/api/manifest', status: 200, check: (body) => {
      assert.equal(body.source, sample.manifestFile);
      assert.ok(Object.values(body.services).every((service) => !('variants' in service)));
    } },
    { route: ['/api/manifest/history', 'get'], target: '/api/manifest/history', status: 200,
      check: (body) => assert.equal(body.total, 1) },
    { route: ['/api/manifest/refresh', 'post'], target: '/api/manifest/refresh', status: 200 },
    { route: ['/api/manifest/file', 'post'], target: '/api/manifest/file', body: { path: sample.manifestFile }, status: 200 },
    { route: ['/api/manifest/file', 'post'], target: '/api/manifest/file', body: { path: 'manifest.json' }, status: 400 },
    { route: ['/api/manifest/url', 'post'], target: '/api/manifest/url', body: { url: 'ftp://127.0.0.1/manifest.json' }, status: 400 },
    { route: ['/api/manifest/url', 'post'], target: '/api/manifest/url', body: { url: 7 }, refused: true, status: 400 },
    // Platform variants in the body; the answer is resolved for the host.
    { route: ['/api/manifest', 'post'], target: '/api/manifest', body: manifest, status: 200,
      check: (body) => assert.ok(!('variants' in body.services.api)) },
    { route: ['/api/manifest', 'post'], target: '/api/manifest', body: { ...manifest, version: '2.5.0' }, status: 201, schemaOf: '200',
      check: (body) => assert.equal(body.version, '2.5.0') },
    { route: ['/api/manifest', 'post'], target: '/api/manifest', body: { version: '2.6.0', services: { api: { label: 'API' } } },
      refused: true, status: 400 },
    { route: ['/api/manifest', 'post'], target: '/api/manifest', rawBody: '{"version":', status: 400 },
    { route: ['/api/manifest', 'post'], target: '/api/manifest', rawBody: JSON.stringify(manifest), contentType: 'text/plain',
      status: 415, documented: false },
    // The newest entry came from a body: it names no source to load again.
    { route: ['/api/manifest/refresh', 'post'], target: '/api/manifest/refresh', status: 500 },

    // Overrides.
    { route: ['/api/services/overrides', 'get'], target: '/api/services/overrides', status: 404 },
    { route: ['/api/services/overrides', 'post'], target: '/api/services/overrides',
      body: { api: { env: { MODE: 'override' }, args_merge_strategy: 'replace' } }, status: 204 },
    { route: ['/api/services/overrides', 'get'], target: '/api/services/overrides', status: 200,
      check: (body) => assert.deepEqual(body, { api: { env: { MODE: 'override' }, env_merge_strategy: 'merge', args: [], args_merge_strategy: 'replace' } }) },
    { route: ['/api/services/overrides', 'post'], target: '/api/services/overrides',
      body: { api: { env_merge_strategy: 'append' } }, refused: true, status: 422, documented: false },
    { route: ['/api/services/overrides', 'delete'], target: '/api/services/overrides', status: 204 },

    // The engine, stopped, then started, refusing its resets, restarted and stopped.
    { route: ['/api/orchestrator/status', 'get'], target: '/api/orchestrator/status', status: 200,
      check: (body) => assert.deepEqual([body.status, body.reconciler.last_reconciliation_at], ['stopped', null]) },
    { route: ['/livez', 'get'], target: '/livez', status: 503 },
    { route: ['/readyz', 'get'], target: '/readyz', status: 503 },
    { route: ['/api/orchestrator/reset_cache', 'post'], target: '/api/orchestrator/reset_cache', status: 204 },
    { route: ['/api/orchestrator/start', 'post'], target: '/api/orchestrator/start', status: 204 },
    { route: ['/api/orchestrator/status', 'get'], target: '/api/orchestrator/status', status: 200,
      until: (body) => body.reconciler.last_reconciliation_at !== null,
      check: (body) => assert.deepEqual([body.status, typeof body.reconciler.next_reconciliation_at], ['running', 'string']) },
    { route: ['/livez', 'get'], target: '/livez', status: 200 },
    { route: ['/readyz', 'get'], target: '/readyz', status: 200 },
    { route: ['/api/orchestrator/reset_database', 'post'], target: '/api/orchestrator/reset_database', status: 409 },
    { route: ['/api/orchestrator/reset_cache', 'post'], target: '/api/orchestrator/reset_cache', status: 409 },
    { route: ['/api/orchestrator/reset_data', 'post'], target: '/api/orchestrator/reset_data', status: 409 },
    { route: ['/api/orchestrator/restart', 'post'], target: '/api/orchestrator/restart', status: 204 },
    { route: ['/api/orchestrator/stop', 'post'], target: '/api/orchestrator/stop', status: 204 },
    { route: ['/api/orchestrator/status', 'get'], target: '/api/orchestrator/status', status: 200,
      check: (body) => assert.equal(body.status, 'stopped') },
  ];
}

async function send(base, c) {
  const init = { method: c.route[1].toUpperCase(), headers: {} };
  if (c.body !== undefined || c.rawBody !== undefined) {
    init.body = c.rawBody ?? JSON.stringify(c.body);
    init.headers['content-type'] = c.contentType ?? 'application/json';
  }
  const answer = await fetch(`${base}${c.target}`, init);
  return { answer, text: await answer.text() };
}

// Polls a case with `until` (with a deadline) until its answer shows what it waits for.
async function exchange(base, c) {
  // A deadline for a failure to show: a busy machine may take long to get there.
  const deadline = Date.now() + 120000;
  for (;;) {
    const sent = await send(base, c);
    if (!c.until || sent.answer.status !== c.status || c.until(JSON.parse(sent.text))) return sent;
    if (Date.now() > deadline) throw new Error(`${c.target} never showed what the case waits for: ${sent.text}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function runCase(base, document, schemaAt, c) {
  const [route, method] = c.route;
  const operation = document.paths[route]?.[method];
  if (c.undocumentedRoute) {
    assert.equal(operation, undefined, 'the document lists the route this case expects to be unserved');
  } else {
    assert.ok(operation, 'no such operation in the document');
  }

  if (c.body !== undefined && operation) {
    assert.ok(operation.requestBody, 'the operation documents no request body');
    const validate = schemaAt(jsonSchemaPointer('paths', route, method, 'requestBody'));
    const fits = validate(c.body);
    if (c.refused) assert.equal(fits, false, 'the document accepts a body that the engine refuses');
    else assert.ok(fits, `the request body does not fit the document:\n${describeErrors(validate.errors)}`);
  }

  const { answer, text } = await exchange(base, c);
  assert.equal(answer.status, c.status, `answered ${answer.status}: ${text}`);
  const listed = operation?.responses?.[String(c.status)] !== undefined;
  const expectListed = !c.undocumentedRoute && c.documented !== false && c.schemaOf === undefined;
  assert.equal(listed, expectListed, listed ? `the document lists the ${c.status} that the case expects it to leave out`
    : `the document lists no ${c.status} for this operation`);
  const schemaStatus = c.schemaOf ?? String(c.status);
  const response = operation?.responses?.[schemaStatus];
  assert.ok(c.schemaOf === undefined || response, `the document lists no ${c.schemaOf} for this operation`);
  let body;
  if (c.undocumentedRoute) {
    assert.equal(text, '', 'an unserved route answers without a body');
  } else if (!response) {
    // A failure left out of the document is still a handler's ErrorResponse when it is JSON (the
    // extractors' own refusals are plain text).
    if (answer.headers.get('content-type') === 'application/json') {
      const validate = schemaAt('/components/schemas/ErrorResponse');
      assert.ok(validate(JSON.parse(text)), `the answer is no ErrorResponse:\n${describeErrors(validate.errors)}\n${text}`);
    }
  } else {
    if (response.content) {
      assert.equal(answer.headers.get('content-type'), 'application/json');
      body = JSON.parse(text);
      const pointer = jsonSchemaPointer('paths', route, method, 'responses', schemaStatus);
      const validate = schemaAt(pointer);
      assert.ok(validate(body), `the answer does not fit the document:\n${describeErrors(validate.errors)}\n${text}`);
      assert.deepEqual(undescribedKeys(document, schemaAt, pointer, body), [], 'the answer carries keys the document does not describe');
    } else if (c.status === 204) {
      assert.equal(text, '', 'a 204 carries no body');
    }
  }
  if (c.check) c.check(body, answer);
  return operation?.operationId;
}

async function main() {
  const server = await startServer(process.argv[2], { args: [], lines: 2 });
  let failures = 0;
  let passed = 0;
  try {
    const fetched = await fetch(`${server.base}/api/openapi.json`);
    const document = await fetched.json();
    const schemaAt = documentValidator(document);
    const driven = new Set();
    for (const c of cases({ manifestFile: server.lines[0] })) {
      const label = `${c.route[1].toUpperCase()} ${c.target} -> ${c.status}`;
      try {
        driven.add(await runCase(server.base, document, schemaAt, c));
        passed += 1;
      } catch (failure) {
        failures += 1;
        console.error(`FAIL ${label}\n${failure.message}`);
      }
    }
    const operations = Object.values(document.paths).flatMap((item) => Object.values(item).map((op) => op.operationId));
    const missed = operations.filter((id) => !driven.has(id));
    if (missed.length) {
      failures += 1;
      console.error(`FAIL operations never driven: ${missed.join(', ')}`);
    }
  } finally {
    await server.stop();
  }
  console.log(`${passed} passed, ${failures} failed`);
  process.exit(failures ? 1 : 0);
}

main().catch((error) => { console.error(error); process.exit(1); });
