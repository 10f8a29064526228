// The page's scripts: page.js runs in the page; the others run in the worker, one classic script
// after the program's code (reeloutWasm) and module (which defines createReelout) and xlsx.js
// (buildWorkbook). The config is run from the build directory that holds the packages, so its
// patterns are given from the source tree's root.
import js from "@eslint/js";
import globals from "globals";

const sources = process.env.REELOUT_SOURCE_DIR;

export default [
  js.configs.recommended,
  {
    files: ["web/page.js"],
    languageOptions: { sourceType: "script", globals: { ...globals.browser } },
  },
  {
    files: ["web/*.js"],
    ignores: ["web/page.js"],
    languageOptions: {
      sourceType: "script",
      globals: { ...globals.worker, createReelout: "readonly", reeloutWasm: "readonly" },
    },
  },
  {
    files: ["web/worker.js"],
    languageOptions: { globals: { buildWorkbook: "readonly" } },
  },
  {
    // Also loaded by node for its own tests, which is what its test of `module` is for.
    files: ["web/xlsx.js"],
    languageOptions: { globals: { module: "readonly" } },
  },
  {
    rules: {
      "no-unused-vars": ["error", { args: "after-used", caughtErrors: "none" }],
      eqeqeq: ["error", "always"],
      "no-var": "error",
      "prefer-const": "error",
    },
  },
].map((config) => ({ ...config, basePath: sources }));
