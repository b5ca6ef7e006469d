// The dashboard sends the user to the sync set-up at most once per page session (the tab's
// session storage outlives reloads, as a page session does); without session storage, once per
// document.
const key = "corvane.syncSetUpOffered";
let offeredInThisDocument = false;

function sessionStore(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.sessionStorage;
  } catch {
    return null;
  }
}

export function syncSetUpOffered(): boolean {
  if (offeredInThisDocument) return true;
  try {
    return sessionStore()?.getItem(key) === "1";
  } catch {
    return false;
  }
}

export function markSyncSetUpOffered(): void {
  offeredInThisDocument = true;
  try {
    sessionStore()?.setItem(key, "1");
  } catch {
    // the flag of this document still holds
  }
}

// For tests: a new page session.
export function forgetSyncSetUpOffer(): void {
  offeredInThisDocument = false;
  try {
    sessionStore()?.removeItem(key);
  } catch {
    // nothing kept
  }
}
