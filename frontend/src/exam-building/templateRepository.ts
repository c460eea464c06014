// The learner's saved templates: kept through `TemplateRepository` (the core's commands locally, the account
// service hosted; chosen in app/), cached per account for every screen, and listed behind the built-in
// templates.

import { studyRequest } from "../foundation/account-service/cloudStudyClient";
import { findBuiltInTemplate, listBuiltInTemplates } from "../foundation/exam/builtInTemplates";
import type { ExamTemplate } from "../foundation/exam/examTemplate";
import { dataAccess } from "../foundation/dataAccess";
import { currentAccountId, requireAccountId } from "../foundation/sign-in/signInAuth";
import type { Language } from "../foundation/text";
import { invoke, type Json, type TemplateList, type UserTemplate } from "../platform";
import { withNormalizedDifficulty } from "./examSkeleton";
import { isTemplateDefinition, templateDefinitionProblems } from "./templateModel";
import { isRecord } from "../foundation/records";

export type TemplateSource = "built-in" | "user";

/** A template as the chooser, the editor and the builder see it. */
export type ChooserTemplate = ExamTemplate & { source: TemplateSource };

const TEMPLATES_PATH = "/v1/study/templates";

interface SavedTemplateCache {
  accountId: string;
  records: UserTemplate[];
  skippedCount: number;
}

let cache: SavedTemplateCache | null = null;
// Every save and delete moves it on, so that a list read before the change is not cached after it.
let changeCounter = 0;
let inFlight: { accountId: string; pending: Promise<TemplateList> } | null = null;

function signedInAccount(): string | null {
  try {
    return currentAccountId();
  } catch {
    return null;
  }
}

function isUserTemplate(value: unknown): value is UserTemplate {
  return isRecord(value) && typeof value.id === "string" && typeof value.name === "string";
}

/** A list answer of either side; a bare list is one without skipped rows, and an unreadable entry counts as skipped. */
function readTemplateList(answer: unknown): TemplateList {
  const entries = Array.isArray(answer) ? answer : isRecord(answer) && Array.isArray(answer.templates) ? answer.templates : null;
  if (entries === null) throw new Error("unavailable");
  const skipped = isRecord(answer) && typeof answer.skipped_count === "number" ? answer.skipped_count : 0;
  const templates = entries.filter(isUserTemplate);
  return { templates, skipped_count: skipped + entries.length - templates.length };
}

function readSavedTemplate(answer: unknown): UserTemplate {
  if (!isUserTemplate(answer)) throw new Error("unavailable");
  return answer;
}

// ---- Storage ----

/** Where the learner's templates are kept; the account names them, and answers are read unchecked. */
export interface TemplateRepository {
  listTemplates(accountId: string): Promise<unknown>;
  saveTemplate(accountId: string, payload: { id?: string; name: string; definition_json: Json }): Promise<unknown>;
  deleteTemplate(accountId: string, templateId: string): Promise<void>;
}

export const localTemplateRepository: TemplateRepository = {
  listTemplates: (accountId) => invoke("list_templates", { accountId }),
  saveTemplate: (accountId, payload) => invoke("save_template", { accountId, payload }),
  async deleteTemplate(accountId, templateId) {
    await invoke("delete_template", { accountId, templateId });
  },
};

// The service's bearer token names the account.
export const hostedTemplateRepository: TemplateRepository = {
  listTemplates: () => studyRequest(TEMPLATES_PATH),
  saveTemplate: (_accountId, payload) => studyRequest(TEMPLATES_PATH, { method: "POST", body: payload }),
  async deleteTemplate(_accountId, templateId) {
    await studyRequest(`${TEMPLATES_PATH}/${encodeURIComponent(templateId)}/delete`, { method: "POST", body: {} });
  },
};

/** The learner's templates, local or hosted as app/ chose. */
export const templateRepository = dataAccess({ local: localTemplateRepository, hosted: hostedTemplateRepository });
const storage = templateRepository.calls;

// ---- Calls ----

export async function listSavedTemplates(): Promise<TemplateList> {
  return readTemplateList(await storage.listTemplates(requireAccountId()));
}

async function saveTemplate(payload: { id?: string; name: string; definition_json: Json }): Promise<UserTemplate> {
  const saved = readSavedTemplate(await storage.saveTemplate(requireAccountId(), payload));
  rememberSavedTemplate(saved);
  return saved;
}

export function createTemplate(name: string, definition: ExamTemplate): Promise<UserTemplate> {
  return saveTemplate({ name, definition_json: definition as unknown as Json });
}

export function updateTemplate(id: string, name: string, definition: ExamTemplate): Promise<UserTemplate> {
  return saveTemplate({ id, name, definition_json: definition as unknown as Json });
}

export async function removeTemplate(id: string): Promise<void> {
  await storage.deleteTemplate(requireAccountId(), id);
  forgetSavedTemplate(id);
}

// ---- Cache ----

/** The signed-in account's list; callers of the same account share one request. */
export function loadSavedTemplates(): Promise<TemplateList> {
  let accountId: string;
  try {
    accountId = requireAccountId();
  } catch (error) {
    return Promise.reject(error);
  }
  if (inFlight && inFlight.accountId === accountId) return inFlight.pending;
  const counter = changeCounter;
  const load = { accountId, pending: Promise.resolve<TemplateList>({ templates: [], skipped_count: 0 }) };
  load.pending = (async () => {
    try {
      const list = await listSavedTemplates();
      if (changeCounter === counter) cache = { accountId, records: list.templates, skippedCount: list.skipped_count };
      return list;
    } finally {
      if (inFlight === load) inFlight = null;
    }
  })();
  inFlight = load;
  return load.pending;
}

export function prefetchTemplates(): void {
  if (signedInAccount() === null) return;
  loadSavedTemplates().catch(() => {});
}

/**
 * Puts a saved template into its account's cache. An answer for another account than the signed-in one
 * (a save that ended after an account change) leaves the cache alone.
 */
export function rememberSavedTemplate(template: UserTemplate): void {
  const signedIn = signedInAccount();
  const owner = typeof template.account_id === "string" && template.account_id !== "" ? template.account_id : signedIn;
  if (owner === null) return;
  changeCounter += 1;
  inFlight = null;
  if (signedIn !== null && signedIn !== owner) return;
  const own = cache !== null && cache.accountId === owner;
  const records = own ? [...cache!.records] : [];
  const at = records.findIndex((record) => record.id === template.id);
  if (at >= 0) records[at] = template;
  else records.push(template);
  cache = { accountId: owner, records, skippedCount: own ? cache!.skippedCount : 0 };
}

export function forgetSavedTemplate(id: string): void {
  changeCounter += 1;
  inFlight = null;
  if (cache) cache = { ...cache, records: cache.records.filter((record) => record.id !== id) };
}

function ownCache(): SavedTemplateCache | null {
  const account = signedInAccount();
  return cache !== null && account !== null && cache.accountId === account ? cache : null;
}

// ---- What the screens list ----

export function builtInChooserTemplates(language: Language): ChooserTemplate[] {
  return listBuiltInTemplates(language).map((template) => ({ ...template, source: "built-in" }));
}

/**
 * The saved records a screen may offer, as templates, and how many were refused. A record with a
 * built-in id is left out without counting; one whose definition is not usable is counted.
 */
export function usableSavedTemplates(records: readonly UserTemplate[]): { templates: ChooserTemplate[]; refused: number } {
  const builtInIds = new Set(listBuiltInTemplates("en").map((template) => template.id));
  const templates: ChooserTemplate[] = [];
  let refused = 0;
  for (const record of records) {
    if (builtInIds.has(record.id)) continue;
    const definition = record.definition_json;
    if (!isTemplateDefinition(definition) || templateDefinitionProblems(definition).length > 0) {
      refused += 1;
      continue;
    }
    templates.push({ ...withNormalizedDifficulty(definition), id: record.id, name: record.name, source: "user" });
  }
  return { templates, refused };
}

/** The built-in templates, then the signed-in account's cached ones; no request. */
export function chooserTemplatesNow(language: Language): ChooserTemplate[] {
  const own = ownCache();
  return [...builtInChooserTemplates(language), ...(own ? usableSavedTemplates(own.records).templates : [])];
}

export function skippedTemplateCount(): number {
  const own = ownCache();
  return own ? own.skippedCount + usableSavedTemplates(own.records).refused : 0;
}

export async function loadTemplatesForChooser(language: Language): Promise<{ templates: ChooserTemplate[]; skippedCount: number }> {
  await loadSavedTemplates();
  return { templates: chooserTemplatesNow(language), skippedCount: skippedTemplateCount() };
}

/** A listed template, else a built-in one of that id (hidden ones included); a failed load fails. */
export async function findTemplate(id: string, language: Language): Promise<ChooserTemplate | null> {
  const { templates } = await loadTemplatesForChooser(language);
  const listed = templates.find((template) => template.id === id);
  if (listed) return listed;
  const builtIn = findBuiltInTemplate(id, language);
  return builtIn ? { ...builtIn, source: "built-in" } : null;
}

/** For tests: forgets the cache and any load in flight. */
export function resetSavedTemplateCache(): void {
  cache = null;
  inFlight = null;
  changeCounter += 1;
}
