import { afterEach, describe, expect, it, vi } from "vitest";

type ShellWindow = { __CORVANE_SHELL__?: unknown };

async function loadDefaultManifestUrl(shell: unknown, fromBuild: string): Promise<string> {
  vi.resetModules();
  vi.stubEnv("VITE_DEFAULT_MANIFEST_URL", fromBuild);
  if (shell !== undefined) (window as ShellWindow).__CORVANE_SHELL__ = shell;
  const settings = await import("./build-settings");
  return settings.defaultManifestUrl;
}

describe("defaultManifestUrl", () => {
  afterEach(() => {
    delete (window as ShellWindow).__CORVANE_SHELL__;
    vi.unstubAllEnvs();
  });

  const shellUrl = "http://127.0.0.1:7391/corvane/manifests/corvane.json";
  const buildUrl = "https://manifests.example/corvane.json";
  it.each([
    ["the shell's address when it names one", { mode: "embedded", defaultManifestUrl: shellUrl }, buildUrl, shellUrl],
    ["the build setting when the shell names none", { mode: "embedded", defaultManifestUrl: "" }, buildUrl, buildUrl],
    ["the build setting when the shell's object lacks the field", { mode: "external" }, buildUrl, buildUrl],
    ["the build setting when the field is not text", { defaultManifestUrl: 42 }, buildUrl, buildUrl],
    ["the build setting outside the shell", undefined, buildUrl, buildUrl],
    ["nothing when neither names one", { defaultManifestUrl: "" }, "", ""],
  ])("is %s", async (_case, shell, fromBuild, expected) => {
    expect(await loadDefaultManifestUrl(shell, fromBuild)).toBe(expected);
  });
});
