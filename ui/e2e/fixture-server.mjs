import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { basename, extname, join, normalize } from "node:path";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".ico": "image/x-icon",
  ".png": "image/png",
  ".txt": "text/plain",
};

// Serves the built page (unknown paths get index.html, as the shell's router expects), the
// fixture manifest and the service archives; counts the requests of each path.
export async function startFixtureServer({ port, pageDir, files }) {
  const hits = new Map();
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, "http://fixture").pathname;
    hits.set(path, (hits.get(path) ?? 0) + 1);
    const fixture = files[path];
    if (fixture) {
      response.writeHead(200, { "Content-Type": fixture.type }).end(fixture.body);
      return;
    }
    const relative = normalize(path).replace(/^(\.\.[/\\])+/, "");
    for (const candidate of [join(pageDir, relative), join(pageDir, "index.html")]) {
      try {
        const body = await readFile(candidate);
        response.writeHead(200, { "Content-Type": types[extname(candidate)] ?? "application/octet-stream" }).end(body);
        return;
      } catch {
        // not a file: try the next candidate
      }
    }
    response.writeHead(404).end();
  });
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${port}`,
    hits: (path) => hits.get(path) ?? 0,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A gzipped tar archive holding `executable` as bin/{its name}, built in `workDir`.
export function serviceArchive(workDir, executable) {
  const root = join(workDir, "archive");
  mkdirSync(join(root, "bin"), { recursive: true });
  copyFileSync(executable, join(root, "bin", basename(executable)));
  const archive = join(workDir, "service.tar.gz");
  execFileSync("tar", ["-czf", archive, "-C", root, "bin"]);
  return readFileSync(archive);
}
