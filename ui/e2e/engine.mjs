import { spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { waitFor } from "./wait.mjs";

export const apiBase = "http://127.0.0.1:7340";

export async function api(method, path, body) {
  const init = body === undefined ? { method } : { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
  const response = await fetch(apiBase + path, init);
  const isJson = response.headers.get("content-type")?.includes("json");
  return { status: response.status, json: isJson ? await response.json() : await response.text() };
}

// `corvane run` with a home of its own, the page's origin in its CORS list; output kept for failures.
export function startEngine({ executable, home, corsOrigin }) {
  const output = [];
  const child = spawn(executable, ["run", "--api-enabled", "--api-port", "7340", "--cors-origins", corsOrigin], {
    env: { PATH: process.env.PATH, HOME: home, ASAN_OPTIONS: "detect_leaks=0" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.stdout.on("data", (chunk) => output.push(chunk));
  child.stderr.on("data", (chunk) => output.push(chunk));
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return {
    child,
    exited,
    output: () => Buffer.concat(output).toString(),
    async ready() {
      await waitFor("the engine's API", async () => (await api("GET", "/livez")).status === 200);
    },
    async stop(signal = "SIGTERM") {
      if (child.exitCode === null && child.signalCode === null) child.kill(signal);
      return exited;
    },
  };
}

// Whatever a failed run left behind (services outlive a killed engine on purpose).
export function killProcessesMentioning(text) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, "utf8").includes(text)) process.kill(Number(entry), "SIGKILL");
    } catch {
      // gone meanwhile
    }
  }
}
