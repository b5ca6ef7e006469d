// The default manifest is loaded at most once per document.
let done = false;

export function autoInitializationDone(): boolean {
  return done;
}

export function markAutoInitialized(): void {
  done = true;
}

export function clearAutoInitialization(): void {
  done = false;
}
