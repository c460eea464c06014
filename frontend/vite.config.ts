import { readFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { frontendBuildSettings } from "./buildSettings.ts";
import type { Plugin } from "vite";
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

// The page preloads every shipped font file. WebKit requests a face only when
// a style pass first needs it, and while it loads, text in that face is
// measured with the rest of its family list: one system font lookup per
// missing family and text size, which held the first paint back by well over
// a hundred milliseconds. Preloaded, the files are ready when the app renders.
function preloadFonts(): Plugin {
  let base = "/";
  return {
    name: "nolvex-preload-fonts",
    apply: "build",
    configResolved(config) {
      base = config.base;
    },
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const fonts = Object.keys(ctx.bundle ?? {}).filter((file) => file.endsWith(".woff2")).sort();
        return fonts.map((file) => ({
          tag: "link",
          // Fonts are fetched in CORS mode; without crossorigin the preload would not be reused.
          attrs: { rel: "preload", href: base + file, as: "font", type: "font/woff2", crossorigin: true },
          injectTo: "head" as const,
        }));
      },
    },
  };
}

// The page's script loads through the small classic boot script (src/app/boot.js), which applies the stored
// theme and language and paints the page's static frame before the app's script is evaluated.
// It is written into the page itself, so the shell serves no file for it; the shell admits it on every page
// by its hash (the embedding step computes it), and the app's address travels in its data-main attribute.
// A module preload of the same script lets the web view fetch and compile it while that frame is laid out
// and painted; the script still runs only once the boot script adds it. Fetched only then, it
// took most of the time between that frame and the first usable screen.
const APP_SCRIPT = /<script type="module" crossorigin src="([^"]+)"><\/script>/;
const BOOT_SCRIPT = fileURLToPath(new URL("./src/app/boot.js", import.meta.url));

function bootScript(): Plugin {
  return {
    name: "nolvex-boot-script",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const match = APP_SCRIPT.exec(html);
        if (!match) throw new Error("nolvex-boot-script: the page names no module script");
        const source = readFileSync(BOOT_SCRIPT, "utf8");
        if (/<\/script/i.test(source)) throw new Error("nolvex-boot-script: the boot script cannot sit in the page");
        return html.replace(match[0], () => `<link rel="modulepreload" crossorigin href="${match[1]}"><script data-main="${match[1]}">${source}</script>`);
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), preloadFonts(), bootScript()],
  base: "/",
  // The build profile and the deployment values, fixed in the bundle (see buildSettings.ts).
  define: Object.fromEntries(
    Object.entries(frontendBuildSettings(process.env)).map(([key, value]) => [
      `import.meta.env.${key}`,
      JSON.stringify(value),
    ]),
  ),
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
        // Its few characters beyond ASCII (the Hebrew texts, typographic marks) travel as escapes. Text that is
        // all ASCII the web view holds and parses at a byte a character; a single other character makes the
        // whole script two bytes a character, and its parse at start-up tens of milliseconds slower.
        charset: "ascii",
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
    setupFiles: ["src/testSetup.ts"],
    globalSetup: ["src/testIdentityBroker.ts"],
    // Most files spend their time waiting on real processes and servers (the core, the emulator, the fake
    // services), so a worker per core keeps the cores busy; Vitest's own default leaves one core idle, which on
    // a 2-core machine means one file at a time.
    maxWorkers: Math.max(2, availableParallelism()),
    // Limits guard against hangs only: on a shared, loaded machine the first ESLint or emulator call of a
    // file can take several seconds.
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
