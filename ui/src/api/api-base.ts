// The engine the window watches: the shell tells the page its mode; a plain browser tab talks to
// the embedded engine's port.
export interface ShellMarker {
  mode?: string;
  invoke?: (command: string, args: Record<string, unknown>) => Promise<unknown>;
}

declare global {
  interface Window {
    __CORVANE_SHELL__?: ShellMarker;
  }
}

export const embeddedApiBase = "http://localhost:7340";
export const externalApiBase = "http://localhost:7333";

export function shellMarker(): ShellMarker | undefined {
  return typeof window === "undefined" ? undefined : window.__CORVANE_SHELL__;
}

export function isInsideShell(): boolean {
  return shellMarker() !== undefined;
}

export function apiBaseFor(marker: ShellMarker | undefined): string {
  return marker?.mode === "external" ? externalApiBase : embeddedApiBase;
}
