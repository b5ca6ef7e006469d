// What the desktop shell's page object carries beyond the engine mode: the shell's own default
// manifest address (empty when the shell names none).
declare module "../api/api-base" {
  interface ShellMarker {
    defaultManifestUrl?: unknown;
  }
}

export {};
