// @vitest-environment node
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { build } from "vite";

// The native shell embeds exactly what the build writes: one page (carrying
// the boot script), the app's script, one stylesheet and seven font files.
// This guards that set.

const FONT_FILES = [
  "frank-ruhl-libre-var-hebrew",
  "frank-ruhl-libre-var-latin",
  "ibm-plex-mono-400-latin",
  "ibm-plex-mono-600-latin",
  "ibm-plex-sans-hebrew-400-latin",
  "ibm-plex-sans-hebrew-600-hebrew",
  "ibm-plex-sans-hebrew-600-latin",
];

// Builds the front end as the core's configure step would with these settings in the environment.
async function buildWith(settings: Record<string, string>): Promise<{ outDir: string; files: string[] }> {
  const outDir = mkdtempSync(join(tmpdir(), "nolvex-dist-"));
  for (const [key, value] of Object.entries(settings)) vi.stubEnv(key, value);
  try {
    await build({ root: fileURLToPath(new URL("..", import.meta.url)), logLevel: "silent", build: { outDir, emptyOutDir: true } });
  } finally {
    vi.unstubAllEnvs();
  }
  const files = readdirSync(outDir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name).slice(outDir.length).replaceAll("\\", "/"))
    .sort();
  return { outDir, files };
}

const isAppScript = (file: string) => file.startsWith("/assets/") && file.endsWith(".js");
const script = (built: { outDir: string; files: string[] }) =>
  readFileSync(join(built.outDir, built.files.find(isAppScript)!), "utf8");

describe("production build", () => {
  let outDir = "";
  let files: string[] = [];

  beforeAll(async () => {
    ({ outDir, files } = await buildWith({ NOLVEX_PROFILE: "local" }));
  }, 60_000);

  afterAll(() => {
    if (outDir) rmSync(outDir, { recursive: true, force: true });
  });

  it("writes the page, the app's script, one stylesheet and the seven font files: ten files", () => {
    const pattern = (stem: string, ext: string) => new RegExp(`^/assets/${stem}-[A-Za-z0-9_-]+\\.${ext}$`);
    const expected = [
      /^\/index\.html$/,
      pattern("index", "js"),
      pattern("index", "css"),
      ...FONT_FILES.map((stem) => pattern(stem, "woff2")),
    ];
    expect(files).toHaveLength(expected.length);
    for (const rule of expected) expect(files.filter((file) => rule.test(file))).toHaveLength(1);
  });

  it("links the page to its script and stylesheet; its one inline script is the boot script, with no style", () => {
    const page = readFileSync(join(outDir, "index.html"), "utf8");
    const script = files.find(isAppScript)!;
    const sheet = files.find((file) => file.endsWith(".css"))!;

    // The boot script loads the app's script once the page's static first frame is painted.
    const boot = readFileSync(fileURLToPath(new URL("app/boot.js", import.meta.url)), "utf8");
    expect(page).toContain(`<link rel="modulepreload" crossorigin href="${script}"><script data-main="${script}">${boot}</script>`);
    expect(page).toContain(`<link rel="stylesheet" crossorigin href="${sheet}">`);
    expect(page).toContain('<div id="root"><div class="screen" aria-hidden="true">');
    expect(page.match(/<script/g)).toHaveLength(1);
    expect(page).not.toMatch(/<style|style=/);
  });

  it("writes the app's script in ASCII, its Hebrew and other characters as escapes", () => {
    const bytes = readFileSync(join(outDir, files.find(isAppScript)!));
    expect(bytes.findIndex((byte) => byte > 0x7f)).toBe(-1);
    expect(bytes.toString("latin1")).toMatch(/\\u05[0-9a-f]{2}/i);
  });

  it("preloads every font file from the page, in the mode the stylesheet fetches it", () => {
    const page = readFileSync(join(outDir, "index.html"), "utf8");
    const fonts = files.filter((file) => file.endsWith(".woff2"));
    expect(page.match(/rel="preload"/g)).toHaveLength(fonts.length);
    for (const font of fonts)
      expect(page).toContain(`<link rel="preload" href="${font}" as="font" type="font/woff2" crossorigin>`);
  });

  it("names every font file in the stylesheet and inlines only the Hebrew regular body face", () => {
    const sheet = readFileSync(join(outDir, files.find((file) => file.endsWith(".css"))!), "utf8");
    for (const font of files.filter((file) => file.endsWith(".woff2"))) expect(sheet).toContain(`url(${font})`);
    expect(sheet.match(/url\(data:/g)).toHaveLength(1);
    const inlined = sheet.split("}").find((rule) => rule.includes("url(data:"))!;
    expect(inlined).toMatch(/font-family:\s*"?IBM Plex Sans Hebrew"?;/);
    expect(inlined).toMatch(/font-weight:\s*400;/);
    expect(inlined).toMatch(/src:\s*url\(data:font\/woff2;base64,/);
    expect(inlined).toMatch(/U\+0*590-0*5FF/i);
  });
});

describe("build profiles", () => {
  const RELEASE = {
    NOLVEX_PROFILE: "release",
    NOLVEX_FIREBASE_API_KEY: "AIzaSyTestTestTestTestTestTestTestTest12",
    NOLVEX_FIREBASE_AUTH_DOMAIN: "nolvex-release.firebaseapp.com",
    NOLVEX_FIREBASE_PROJECT_ID: "nolvex-release",
    NOLVEX_FIREBASE_APP_ID: "1:123456789012:web:abcdef0123456789",
    NOLVEX_AUTH_SERVICE_URL: "https://api.nolvex.example",
    NOLVEX_GOOGLE_DESKTOP_CLIENT_ID: "123456789012-test.apps.googleusercontent.com",
    NOLVEX_GOOGLE_DESKTOP_CLIENT_SECRET: "GOCSPX-testtesttesttesttesttesttest",
  };
  const built: Array<{ outDir: string; files: string[] }> = [];
  afterAll(() => built.forEach(({ outDir }) => rmSync(outDir, { recursive: true, force: true })));

  // Any loopback host with a port, and the code that connects the identity client to an emulator.
  const LOOPBACK = /(127\.\d+\.\d+\.\d+|localhost|\[::1\]|0\.0\.0\.0):\d+/;
  const EMULATOR_CODE = /invalid-emulator-scheme|Running in emulator mode/;

  it("a release bundle names the deployment's services and no emulator or loopback address", async () => {
    const release = await buildWith(RELEASE);
    built.push(release);
    const js = script(release);
    expect(js).not.toMatch(LOOPBACK);
    expect(js).not.toMatch(EMULATOR_CODE);
    expect(js).not.toContain("__nolvexTest");
    // Nor does it look for an account service named by the shell of a test build.
    expect(js).not.toContain("testAccountServiceUrl");
    // The one loopback address it names is Google sign-in's redirect, whose port the listener picks.
    expect(js.match(/127\.0\.0\.1/g)).toEqual(js.match(/(?<=http:\/\/)127\.0\.0\.1(?=:\$\{)/g));
    expect(js).toContain(RELEASE.NOLVEX_FIREBASE_PROJECT_ID);
    expect(js).toContain(RELEASE.NOLVEX_AUTH_SERVICE_URL);
    expect(js).toContain("https://accounts.google.com/o/oauth2/v2/auth");
    expect(js).toContain("https://oauth2.googleapis.com/token");
  }, 60_000);

  it("a local bundle talks to the emulator of its build", async () => {
    const local = await buildWith({ NOLVEX_PROFILE: "local", NOLVEX_FIREBASE_AUTH_EMULATOR_HOST: "127.0.0.1:9345" });
    built.push(local);
    const js = script(local);
    expect(js).toContain("127.0.0.1:9345");
    expect(js).toMatch(EMULATOR_CODE);
    expect(js).not.toContain(RELEASE.NOLVEX_FIREBASE_PROJECT_ID);
    expect(js).not.toContain("__nolvexTest");
  }, 60_000);

  it("only a test build's page lets the tests reach its stores", async () => {
    const hooked = await buildWith({ NOLVEX_PROFILE: "local", NOLVEX_TEST_HOOKS: "1" });
    built.push(hooked);
    expect(script(hooked)).toContain("__nolvexTest");
  }, 60_000);
});
