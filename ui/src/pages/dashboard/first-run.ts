import { useSyncExternalStore } from "react";
import { isOrchestratorRunning } from "../../lib/orchestrator-running";
import type { AppStore } from "../../store/app-store";

// The automatic first load of the default manifest, at most once per document: "idle" until it
// begins, "loading" while it runs, then "done" or "failed" (with what went wrong).
export type FirstRunPhase = "idle" | "loading" | "done" | "failed";

export interface FirstRun {
  phase: FirstRunPhase;
  error: string | null;
}

let current: FirstRun = { phase: "idle", error: null };
const listeners = new Set<() => void>();

function change(next: FirstRun): void {
  current = next;
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useFirstRun(): FirstRun {
  return useSyncExternalStore(subscribe, () => current);
}

export function autoInitializationDone(): boolean {
  return current.phase !== "idle";
}

// Only the retry buttons clear it, and they reload the document anyway.
export function clearAutoInitialization(): void {
  change({ phase: "idle", error: null });
}

// A manifest address as the engine takes it: an absolute file path, else a URL.
export function isFilePath(address: string): boolean {
  return address.startsWith("/");
}

// What a failed load says, in the engine's words when it gave them.
export function failureText(failure: unknown): string {
  if (failure instanceof Error || (typeof failure === "object" && failure !== null && "message" in failure)) {
    const { message, details } = failure as { message?: unknown; details?: unknown };
    const title = typeof message === "string" && message ? message : "Unknown error";
    return typeof details === "string" && details && details !== title ? `${title}: ${details}` : title;
  }
  return typeof failure === "string" ? failure : "Unknown error";
}

// Loads the manifest at `address` (a URL or an absolute file path) and starts the orchestrator
// when it does not run yet.
export async function loadManifest(store: AppStore, address: string): Promise<void> {
  const trimmed = address.trim();
  const state = store.getState();
  if (isFilePath(trimmed)) await state.setManifestFromFile(trimmed);
  else await state.setManifestFromUrl(trimmed);
  if (!isOrchestratorRunning(store.getState().orchestratorStatus)) await store.getState().startOrchestrator();
}

// The default manifest and a start of the orchestrator (the automatic initialisation).
export async function runAutoInitialization(store: AppStore, address: string): Promise<boolean> {
  change({ phase: "loading", error: null });
  console.log("Auto-initializing with default manifest...");
  try {
    const { setManifestFromUrl, startOrchestrator } = store.getState();
    await setManifestFromUrl(address);
    await startOrchestrator();
    change({ phase: "done", error: null });
    return true;
  } catch (failure) {
    console.error("Auto-initialization failed:", failure);
    change({ phase: "failed", error: failureText(failure) });
    return false;
  }
}
