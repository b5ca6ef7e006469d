import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { loadEnv } from "vite";
import { defineConfig } from "vitest/config";
import { contentSecurityPolicyPlugin } from "./build/content-security-policy";
import { syncEncryptionKeyCheckPlugin } from "./build/sync-encryption-key-check";

export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, import.meta.dirname, "VITE_");
  return {
    plugins: [
      react(),
      tailwindcss(),
      contentSecurityPolicyPlugin(env.VITE_CLOUD_API_URL ?? ""),
      syncEncryptionKeyCheckPlugin(env.VITE_SYNC_ENCRYPTION_KEY ?? ""),
    ],
    build: {
      // The shell embeds the folder as it is; a stale file from an earlier build must not linger.
      emptyOutDir: true,
      // Inline assets would need data: in more directives of the policy.
      assetsInlineLimit: 0,
    },
    test: {
      environment: "jsdom",
      include: ["src/**/*.test.{ts,tsx}"],
      setupFiles: ["src/test/setup.ts"],
      restoreMocks: true,
      // Deadlines for a hang to show, not bounds on a test: jsdom on a machine busy with other
      // builds is many times slower than on a quiet one.
      testTimeout: 60_000,
      hookTimeout: 60_000,
    },
  };
});
