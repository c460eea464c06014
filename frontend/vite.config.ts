import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// The native shell serves a fixed set of files from memory: one page, one
// script, one stylesheet and seven font files. Only the Hebrew subset of the
// regular body face travels inside the stylesheet, so Hebrew text paints in
// its final font at once.
const INLINED_FONT = "ibm-plex-sans-hebrew-hebrew-400-normal.woff2";

// Packaged font names read "<family>-<subset>-<weight>-normal"; the shipped
// files read "<family>-<weight>-<subset>", with "var" for a variable weight.
const PACKAGED_FONT = /^(.+)-(latin|hebrew)-(\d{3}|wght)-normal\.woff2$/;

function fontFileName(original: string): string | null {
  const match = PACKAGED_FONT.exec(original);
  if (!match) return null;
  const [, family, subset, weight] = match;
  return `assets/${family}-${weight === "wght" ? "var" : weight}-${subset}-[hash][extname]`;
}

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: (filePath: string) => filePath.endsWith(INLINED_FONT),
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: (asset) => {
          const name = asset.names[0] ?? "";
          // The single stylesheet is named after the page, like the script.
          if (name.endsWith(".css")) return "assets/index-[hash][extname]";
          return fontFileName(name) ?? "assets/[name]-[hash][extname]";
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
