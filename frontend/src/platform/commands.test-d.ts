// Compile-time checks of the command map, run by `tsc --noEmit` in `npm test`;
// vitest never runs this file. Each @ts-expect-error fails the type check as
// soon as the call below it compiles.
import { expectTypeOf } from "vitest";
import { installFakeBridge } from "./fakeBridge";
import {
  invoke,
  type AccountPrefs,
  type ImportWordOutcome,
  type ProviderSettings,
  type WordBankList,
  type WorkerMessage,
} from "./index";

const prefs: AccountPrefs = { englishFocus: false, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: false };

export function rejectedArguments(): void {
  // @ts-expect-error a required key is missing
  void invoke("get_account_prefs", {});
  // @ts-expect-error a key of the wrong type
  void invoke("get_account_prefs", { accountId: 7 });
  // @ts-expect-error a key the command does not read (a misspelt one)
  void invoke("get_account_prefs", { accountID: "u1" });
  // @ts-expect-error the record goes under `json`, not `prefs`
  void invoke("set_account_prefs", { accountId: "u1", prefs });
  // @ts-expect-error a command without arguments still gets its object
  void invoke("list_word_keys");
  // @ts-expect-error a filter the core does not know
  void invoke("list_word_bank", { accountId: "u1", filter: "starred", search: "", offset: 0, limit: 50 });
  // @ts-expect-error a misspelt command name is not a command
  void invoke("get_acount_prefs", { accountId: "u1" });
  // @ts-expect-error a worker request needs its job id
  void invoke("run_job", { request: { kind: "test_connection", payload: {} } });
  // @ts-expect-error the provider record uses the stored snake_case keys
  void invoke("set_provider_settings", { accountId: "u1", settings: { active: "ollama", providers: { ollama: { baseUrl: "x", model: "m" } } } });
}

export function acceptedCalls(): void {
  expectTypeOf(invoke("get_account_prefs", { accountId: "u1" })).resolves.toEqualTypeOf<AccountPrefs>();
  expectTypeOf(invoke("set_account_prefs", { accountId: "u1", json: prefs })).resolves.toEqualTypeOf<null>();
  expectTypeOf(invoke("get_provider_settings", { accountId: "u1" })).resolves.toEqualTypeOf<ProviderSettings>();
  expectTypeOf(
    invoke("list_word_bank", { accountId: "u1", filter: "week", search: "", offset: 0, limit: 50, weekKey: null }),
  ).resolves.toEqualTypeOf<WordBankList>();
  expectTypeOf(invoke("import_words", { accountId: "u1", entries: [] })).resolves.toEqualTypeOf<ImportWordOutcome[]>();
  expectTypeOf(
    invoke("run_job", { request: { jobId: "j1", kind: "test_connection", payload: { baseUrl: "http://localhost:1234/v1" } } }),
  ).resolves.toEqualTypeOf<WorkerMessage>();
  // Optional keys may be left out.
  void invoke("set_word_override", { accountId: "u1", wordId: "w1" });

  // Built-in commands keep the plain form: any arguments object, an answer the caller names.
  expectTypeOf(invoke<number>("plugin:event|listen", { event: "oauth://url", target: { kind: "Any" }, handler: 1 })).resolves.toEqualTypeOf<number>();
  expectTypeOf(invoke("plugin:process|restart")).resolves.toBeUnknown();
}

export function typedFakes(): void {
  const fake = installFakeBridge();
  fake.handle("get_weekly_set", (args) => {
    expectTypeOf(args.weekKey).toEqualTypeOf<string>();
    return ["w1", "w2"];
  });
  // @ts-expect-error a fake answers with the command's answer type
  fake.handle("get_weekly_set", () => [1, 2]);
  fake.handle("plugin:dialog|save", () => "/tmp/words.pdf");
}
