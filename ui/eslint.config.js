// Run by `npm test`: the rules of hooks, and every effect, memo and callback naming what it reads.
import typescriptParser from "@typescript-eslint/parser";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig } from "eslint/config";

export default defineConfig([
  { ignores: ["dist/", "dist-e2e/", "node_modules/"] },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { parser: typescriptParser },
    plugins: { "react-hooks": reactHooks },
    // A disable that no longer silences anything must go, so it cannot hide a later finding.
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
]);
