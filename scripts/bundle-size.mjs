// The front end's code as the window loads it: each script and stylesheet of a build's output, gzip-compressed,
// against a budget of 350 KB in all. The fonts are already compressed (WOFF2) and load only for the characters a
// page shows, so they are listed apart and not counted. Usage: node bundle-size.mjs DIST_FOLDER
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

const BUDGET = 350 * 1024;
const dist = process.argv[2];
if (!dist || !fs.existsSync(path.join(dist, "assets"))) {
  console.error(`bundle-size: no assets/ in ${dist ?? "(no folder given)"}`);
  process.exit(2);
}
const assets = path.join(dist, "assets");
const kb = (n) => `${(n / 1024).toFixed(1)} KB`;
let code = 0;
let fonts = 0;
for (const name of fs.readdirSync(assets).sort()) {
  const bytes = fs.readFileSync(path.join(assets, name));
  if (/\.(js|css)$/.test(name)) {
    const gz = zlib.gzipSync(bytes, { level: 9 }).length;
    code += gz;
    console.log(`  ${name}: ${kb(bytes.length)}, ${kb(gz)} gzip`);
  } else {
    fonts += bytes.length;
  }
}
console.log(`scripts and stylesheets: ${kb(code)} gzip of a ${kb(BUDGET)} budget; fonts apart: ${kb(fonts)}`);
if (code > BUDGET) {
  console.error(`bundle-size: ${kb(code)} gzip is over the ${kb(BUDGET)} budget`);
  process.exit(1);
}
