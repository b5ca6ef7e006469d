import type { Plugin } from "vite";
import { encryptionKeyFormText, isSyncEncryptionKey } from "../src/lib/sync-encryption-key";

// A malformed key would be written into the sync service's environment by every set-up; stop
// the build instead. An empty key builds: the set-up dialog then refuses to configure.
export function syncEncryptionKeyCheckPlugin(key: string): Plugin {
  return {
    name: "corvane-sync-encryption-key-check",
    apply: "build",
    buildStart() {
      if (key && !isSyncEncryptionKey(key)) {
        this.error(`VITE_SYNC_ENCRYPTION_KEY has the wrong form: it must be ${encryptionKeyFormText}.`);
      }
    },
  };
}
