// Settings fixed when the page is built (Vite env files and the build environment).
export const uiVersion = "1.1.1";

export const defaultManifestUrl: string = import.meta.env.VITE_DEFAULT_MANIFEST_URL ?? "";
export const cloudApiUrl: string = import.meta.env.VITE_CLOUD_API_URL ?? "";
// For the sync set-up; never logged or shown.
export const syncEncryptionKey: string = import.meta.env.VITE_SYNC_ENCRYPTION_KEY ?? "";
