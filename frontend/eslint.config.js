import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// Import boundaries between the folders of src/:
//   platform/    the native bridge; imports nothing else of ours
//   foundation/  imports platform/
//   an area      imports platform/ and foundation/, never another area; what
//                two areas share (the learning requests flashcards use too)
//                lives in foundation/
//   app/         the composition root (bootstrap, route table): the one folder
//                that imports areas; nothing imports it but the entry
// Files directly in src/ (the entry) and styles/ are not bound.
//
// A relative import that climbs into a folder of that name is refused, so
// area and layer names are reserved: no folder inside src/ is named like one.
const AREAS = ["exam-building", "exam-taking", "learning", "settings-screen", "sign-in-screen", "words"];
const ROOT = "app";

function refuse(folders, message) {
  return ["error", { patterns: [{ regex: `(^|/)\\.\\./(${folders.join("|")})(/|$)`, message }] }];
}

const BRIDGE = "Only src/platform/ talks to the shell: call invoke or listen from it.";

// Dates, times, amounts and figures are written by one module, in its two locales; the rest of the page
// calls it, so that one kind of value reads the same on every screen.
const FORMATTING_MODULE = "src/foundation/formatting.ts";
const FORMAT_HERE = "Format dates, times and numbers with foundation/formatting.ts.";
const FORMAT_ONCE = [
  { selector: "CallExpression[callee.property.name=/^toLocale(Date|Time)?String$/]", message: FORMAT_HERE },
  { selector: "MemberExpression[object.name='Intl'][property.name=/^(DateTimeFormat|NumberFormat)$/]", message: FORMAT_HERE },
  { selector: "Literal[value=/^(en|he)-[A-Z]{2}$/]", message: FORMAT_HERE },
];

const RECORDS_MODULE = "src/foundation/records.ts";
const RECORD_CHECK_NAMES = "/^(isObject|isRecord|isPlainObject|isJsonObject)$/";
const RECORD_CHECK_MESSAGE = `Import isRecord from ${RECORDS_MODULE}.`;
const OWN_RECORD_CHECK = { selector: `VariableDeclarator[id.name=${RECORD_CHECK_NAMES}]`, message: RECORD_CHECK_MESSAGE };
const OWN_RECORD_CHECK_FUNCTION = { selector: `FunctionDeclaration[id.name=${RECORD_CHECK_NAMES}]`, message: RECORD_CHECK_MESSAGE };
const RESTRICTED_SYNTAX = [
  { selector: "ImportExpression", message: "Import statically." },
  OWN_RECORD_CHECK,
  OWN_RECORD_CHECK_FUNCTION,
  // A snake_case code searched for inside a failure's text (`text.includes("sample_file_too_large")`).
  ...[
    "[callee.object.type='Identifier'][callee.object.name=/^(m|msg|message|text|errorText|reason)$/]",
    "[callee.object.property.name='message']",
    "[callee.object.type='CallExpression'][callee.object.callee.name=/^(String|errorTextOf)$|Text$/]",
  ].map((receiver) => ({
    selector: `CallExpression[callee.property.name=/^(includes|startsWith|endsWith|indexOf)$/]${receiver}[arguments.0.value=/^[a-z][a-z0-9]*(_[a-z0-9]+)+$/]`,
    message: "Read a failure's code with errorCodeOf, or word it with screenTextOf (foundation/account-service/cloudErrors.ts).",
  })),
];

export default defineConfig(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-properties": [
        "error",
        { object: "window", property: "nolvex", message: BRIDGE },
        { object: "globalThis", property: "nolvex", message: BRIDGE },
        { object: "self", property: "nolvex", message: BRIDGE },
      ],
      "no-restricted-globals": ["error", { name: "nolvex", message: BRIDGE }],
    },
  },
  {
    // The classic pair only: the plugin's compiler-derived rules (refs, set-state-in-effect, globals,
    // immutability) judge code for the React Compiler, which this build does not run.
    files: ["src/**/*.{ts,tsx}"],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // The shell serves one script, so a dynamic import buys nothing and would
    // slip past the boundaries below. Tests may still load a module afresh, and
    // may state what the platform's own formats give. A failure's code is read
    // from the failure, never searched for in its text, and JSON objects are
    // told apart by the one shared isRecord.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-syntax": ["error", ...RESTRICTED_SYNTAX, ...FORMAT_ONCE],
    },
  },
  {
    files: [FORMATTING_MODULE],
    rules: {
      "no-restricted-syntax": ["error", ...RESTRICTED_SYNTAX],
    },
  },
  {
    files: [RECORDS_MODULE],
    rules: {
      "no-restricted-syntax": ["error", ...RESTRICTED_SYNTAX.filter((entry) => entry !== OWN_RECORD_CHECK && entry !== OWN_RECORD_CHECK_FUNCTION), ...FORMAT_ONCE],
    },
  },
  {
    files: ["src/platform/**"],
    rules: {
      "no-restricted-properties": "off",
      "no-restricted-globals": "off",
      "no-restricted-imports": refuse(["foundation", ROOT, ...AREAS], "platform/ imports nothing else of the front end."),
    },
  },
  {
    files: ["src/foundation/**"],
    rules: {
      "no-restricted-imports": refuse([ROOT, ...AREAS], "foundation/ imports platform/ only, never an area."),
    },
  },
  {
    // The page's boot script runs as a classic script before the app, in the web view only.
    files: ["src/app/boot.js"],
    languageOptions: {
      sourceType: "script",
      globals: {
        window: "readonly",
        document: "readonly",
        localStorage: "readonly",
        requestAnimationFrame: "readonly",
        setTimeout: "readonly",
      },
    },
  },
  ...AREAS.map((area) => ({
    files: [`src/${area}/**`],
    rules: {
      "no-restricted-imports": refuse(
        [ROOT, ...AREAS.filter((other) => other !== area)],
        `${area}/ imports platform/ and foundation/ only, never another area.`,
      ),
    },
  })),
);
