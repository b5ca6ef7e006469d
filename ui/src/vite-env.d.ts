/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_DEFAULT_MANIFEST_URL?: string;
  readonly VITE_CLOUD_API_URL?: string;
  readonly VITE_SYNC_ENCRYPTION_KEY?: string;
}
