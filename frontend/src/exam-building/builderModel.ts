// The exam builder's rules without the screen: what other screens hand it, where its values start, the
// check before pricing or generating, and the keys of its two tabs.
import type { ExamTemplate, LengthMode } from "../foundation/exam/examTemplate";
import { isBlank } from "../foundation/exam/whiteSpace";
import type { Language } from "../foundation/text";
import { builderDifficultyOf } from "./examSkeleton";
import type { AdaptiveMode, GenerationData } from "./generationStore";
import { isTemplateDefinition } from "./templateModel";

export type BuilderDifficulty = "easy" | "medium" | "hard";
export type GroundingMode = "material_only" | "material_plus_knowledge";
export type MaterialInputMode = "paste" | "file";
export type BuilderTab = "focus" | "wordbank";

export const PASTED_MATERIAL = "Pasted material";
export const UPLOADED_MATERIAL = "Uploaded material";

/** What another screen opens the builder with; every field optional. */
export interface BuilderRouteState {
  accountId?: string;
  templateId?: string;
  ephemeralTemplate?: ExamTemplate;
  topic?: string;
  lengthMode?: LengthMode;
  difficulty?: string;
  initialMaterialText?: string;
  initialMaterialTruncated?: boolean;
}

const LENGTH_MODES: readonly string[] = ["standard", "shortened", "extended"];

/**
 * The navigation state as the builder may use it, or null when there is none. It outlives a restart, so
 * each field is taken only when it has its type; a template that is not one is dropped.
 */
export function readBuilderRouteState(value: unknown): BuilderRouteState | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const raw = value as Record<string, unknown>;
  const state: BuilderRouteState = {};
  const text = (key: string) => (typeof raw[key] === "string" ? (raw[key] as string) : undefined);
  if (text("accountId") !== undefined) state.accountId = text("accountId");
  if (text("templateId") !== undefined) state.templateId = text("templateId");
  if (isTemplateDefinition(raw.ephemeralTemplate)) state.ephemeralTemplate = raw.ephemeralTemplate;
  if (text("topic") !== undefined) state.topic = text("topic");
  if (LENGTH_MODES.includes(raw.lengthMode as string)) state.lengthMode = raw.lengthMode as LengthMode;
  if (text("difficulty") !== undefined) state.difficulty = text("difficulty");
  if (text("initialMaterialText") !== undefined) state.initialMaterialText = text("initialMaterialText");
  if (typeof raw.initialMaterialTruncated === "boolean") state.initialMaterialTruncated = raw.initialMaterialTruncated;
  return state;
}

/** The id the route names its template by: a one-use template's own, else the template id. */
export function routeTemplateIdOf(route: BuilderRouteState | null): string | undefined {
  return route?.ephemeralTemplate?.id ?? route?.templateId;
}

type StoreView = Pick<GenerationData, "accountId" | "status" | "templateId">;

/** A generation still running or waiting for its review. */
export function isLiveGeneration(store: StoreView, accountId: string | null): boolean {
  return accountId !== null && store.accountId === accountId && (store.status === "running" || store.status === "ready");
}

/** Whether the builder takes its values from the account's generation: a live one, or an ended one of this template. */
export function resumesGeneration(store: StoreView, accountId: string | null, route: BuilderRouteState | null): boolean {
  if (isLiveGeneration(store, accountId)) return true;
  if (accountId === null || store.accountId !== accountId) return false;
  return (store.status === "failed" || store.status === "cancelled") && store.templateId === routeTemplateIdOf(route);
}

export interface BuilderStart {
  focus: string;
  lengthMode: LengthMode;
  difficulty: BuilderDifficulty;
  adaptiveChoice: AdaptiveMode;
  materialText: string;
  groundingMode: GroundingMode;
  materialSource: string;
  materialInputMode: MaterialInputMode;
  materialTruncated: boolean;
}

/** The builder's first values: the resumed generation's, else the route's and the template's. */
export function builderStart(
  store: GenerationData,
  resuming: boolean,
  route: BuilderRouteState | null,
  knownTemplate: ExamTemplate | undefined,
): BuilderStart {
  const materialTruncated = route?.initialMaterialTruncated ?? false;
  if (resuming) {
    return {
      focus: store.topic !== "" ? store.topic : store.materialInstructions,
      lengthMode: store.lengthMode,
      difficulty: builderDifficultyOf(store.difficulty),
      adaptiveChoice: store.adaptiveMode === "section" ? "section" : "off",
      materialText: store.materialText,
      groundingMode: store.groundingMode === "material_plus_knowledge" ? "material_plus_knowledge" : "material_only",
      materialSource: store.materialSource,
      materialInputMode: store.materialSource === UPLOADED_MATERIAL ? "file" : "paste",
      materialTruncated,
    };
  }
  const template = route?.ephemeralTemplate ?? knownTemplate;
  const difficulty = route?.difficulty ?? route?.ephemeralTemplate?.difficulty ?? knownTemplate?.difficulty;
  return {
    focus: route?.topic ?? template?.defaultFocusInstructions ?? "",
    lengthMode: route?.lengthMode ?? "standard",
    difficulty: difficulty === undefined ? "medium" : builderDifficultyOf(difficulty),
    adaptiveChoice: "off",
    materialText: route?.initialMaterialText ?? "",
    groundingMode: "material_only",
    materialSource: PASTED_MATERIAL,
    materialInputMode: "paste",
    materialTruncated,
  };
}

export type BuilderCheck = { ok: true } | { ok: false; problem: "materialRequired" | "focusInstructionsRequired" };

/** The check before pricing or generating: required material first, then a focus. */
export function checkBuilderInputs(examTemplate: ExamTemplate, focus: string, materialText: string): BuilderCheck {
  if (examTemplate.requiresMaterial && isBlank(materialText)) return { ok: false, problem: "materialRequired" };
  if (isBlank(focus)) return { ok: false, problem: "focusInstructionsRequired" };
  return { ok: true };
}

const TABS: readonly BuilderTab[] = ["focus", "wordbank"];

/** The tab a key moves to, or null for a key the tabs do not take. The arrows follow the reading direction. */
export function tabForKey(current: BuilderTab, key: string, language: Language): BuilderTab | null {
  if (key === "Home") return "focus";
  if (key === "End") return "wordbank";
  if (key !== "ArrowLeft" && key !== "ArrowRight") return null;
  const forward = (key === "ArrowRight") === (language !== "he");
  const at = TABS.indexOf(current);
  return TABS[(at + (forward ? 1 : TABS.length - 1)) % TABS.length];
}
