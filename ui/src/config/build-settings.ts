// Settings fixed when the page is built (Vite env files and the build environment).
import { shellMarker } from "../api/api-base";

export const uiVersion = "1.1.1";

// The shell that hosts the page knows the manifest its own build names (its test builds point at a
// loopback fixture); a plain browser tab, or a shell that names none, uses the page's build setting.
function chooseDefaultManifestUrl(fromShell: unknown, fromBuild: string): string {
  return typeof fromShell === "string" && fromShell !== "" ? fromShell : fromBuild;
}

// Read when the module loads: the shell injects its page object at document start, before any of
// the page's scripts run.
export const defaultManifestUrl: string = chooseDefaultManifestUrl(
  shellMarker()?.defaultManifestUrl,
  import.meta.env.VITE_DEFAULT_MANIFEST_URL ?? "",
);
export const cloudApiUrl: string = import.meta.env.VITE_CLOUD_API_URL ?? "";
// For the sync set-up; never logged or shown.
export const syncEncryptionKey: string = import.meta.env.VITE_SYNC_ENCRYPTION_KEY ?? "";
