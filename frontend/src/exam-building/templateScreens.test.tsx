// The start screen, the template chooser and the template editor on their routes, in local mode: the core's template commands answered by a small in-memory store behind the bridge's
// stand-in, the account of a real sign-in at the identity-service emulator.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { listBuiltInTemplates } from "../foundation/exam/builtInTemplates";
import type { ExamTemplate } from "../foundation/exam/examTemplate";
import { setCloudMode } from "../foundation/mode";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { createTestAccount, withTestIdentityService } from "../foundation/sign-in/testIdentityService";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import type { Json, UserTemplate } from "../platform";
import { NewExamScreen } from "./NewExamScreen";
import { JUST_SAVED_MS, TemplateChooserScreen } from "./TemplateChooserScreen";
import { TemplateEditorScreen } from "./TemplateEditorScreen";
import { definitionFromTemplateForm } from "./templateModel";
import { loadSavedTemplates, resetSavedTemplateCache } from "./templateRepository";

let uid: string;
let bridge: FakeBridge;
let rows: UserTemplate[];
let failNext: Partial<Record<"list_templates" | "save_template" | "delete_template", string>>;
let location: { pathname: string; state: unknown };
// Every place the router has been, in order.
let visited: Array<{ pathname: string; state: unknown }>;

const definition = (change: Partial<ExamTemplate> = {}): ExamTemplate => ({
  ...definitionFromTemplateForm(
    {
      name: "Mock A",
      difficulty: "mixed",
      requiresMaterial: false,
      contentLanguage: "en",
      sections: [{ title: "", type: "true_false", standardCount: 4, shortenedCount: 2, pointsPerQuestion: 2 }],
    },
    "new",
  ),
  ...change,
});

// The core's template operations as far as these screens rely on them.
function installCore() {
  let next = 1;
  const failing = (command: keyof typeof failNext) => {
    const reason = failNext[command];
    if (reason === undefined) return;
    delete failNext[command];
    throw reason;
  };
  bridge.handle("list_templates", () => {
    failing("list_templates");
    return { templates: rows, skipped_count: 0 };
  });
  bridge.handle("save_template", ({ accountId, payload }) => {
    failing("save_template");
    const name = payload.name.trim();
    if (name === "") throw "empty";
    if (rows.some((row) => row.id !== payload.id && row.name.toLowerCase() === name.toLowerCase())) throw "duplicate";
    const id = payload.id ?? `t-new-${next++}`;
    const row: UserTemplate = {
      id,
      account_id: accountId,
      name,
      definition_json: { ...(payload.definition_json as object), id, name },
      created_at: "2025-01-01 10:00:00",
      updated_at: "2025-01-01 10:00:00",
    };
    rows = payload.id ? rows.map((r) => (r.id === id ? row : r)) : [...rows, row];
    return row;
  });
  bridge.handle("delete_template", ({ templateId }) => {
    failing("delete_template");
    rows = rows.filter((row) => row.id !== templateId);
    return null;
  });
}

const savedRow = (id: string, name: string, change: Partial<ExamTemplate> = {}): UserTemplate => ({
  id,
  account_id: uid,
  name,
  definition_json: { ...definition(change), id, name } as unknown as Json,
  created_at: "2025-01-01 10:00:00",
  updated_at: "2025-01-01 10:00:00",
});

function Probe() {
  const here = useLocation();
  location = { pathname: here.pathname, state: here.state };
  if (visited.at(-1)?.pathname !== here.pathname) visited.push(location);
  return null;
}

function open(pathname: string, state?: unknown) {
  return render(
    <MemoryRouter initialEntries={[{ pathname, state }]}>
      <Routes>
        <Route path="/exam/new" element={<NewExamScreen />} />
        <Route path="/exam/new/template" element={<TemplateChooserScreen />} />
        <Route path="/exam/new/template/edit" element={<TemplateEditorScreen />} />
        <Route path="*" element={null} />
      </Routes>
      <Probe />
    </MemoryRouter>,
  );
}

const editorState = (extra: object = {}) => ({ accountId: uid, mode: "create", ...extra });
const cardOf = (name: string) => screen.getByRole("heading", { name, level: 2 }).closest("article") as HTMLElement;
const commands = () => bridge.calls.map((call) => call.command);
const alerts = () => screen.queryAllByRole("alert").map((alert) => alert.textContent);

withTestIdentityService();
beforeAll(async () => {
  uid = (await createTestAccount("template-screens")).uid;
}, 90_000);

beforeEach(() => {
  usePreferenceStore.setState({ language: "en" });
  useAuthStore.getState().applyUser({ uid, displayName: "Dana", email: null });
  resetSavedTemplateCache();
  rows = [];
  failNext = {};
  visited = [];
  bridge = installFakeBridge();
  installCore();
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  setCloudMode(false);
  vi.useRealTimers();
});

describe("the start screen", () => {
  it("offers the template road and, in local mode, shows the sample road disabled", async () => {
    open("/exam/new");
    const sample = cardOf("Use sample structure");
    expect(sample.className).toBe("start-card start-card-disabled");
    const button = within(sample).getByRole("button") as HTMLButtonElement;
    expect([button.textContent, button.disabled, sample.querySelector(".status-badge")?.textContent]).toEqual(["Coming soon", true, "Coming soon"]);
    await waitFor(() => expect(commands()).toEqual(["list_templates"]));

    fireEvent.click(screen.getByRole("button", { name: "Choose template" }));
    expect(location.pathname).toBe("/exam/new/template");
  });

  it("opens the sample road in hosted mode", () => {
    setCloudMode(true);
    open("/exam/new");
    const sample = cardOf("Use sample structure");
    expect([sample.className, within(sample).getByText("Recommended").className]).toEqual(["start-card", "status-badge"]);
    fireEvent.click(within(sample).getByRole("button", { name: "Use sample structure" }));
    expect(visited.map((place) => place.pathname)).toContain("/exam/new/sample");
  });
});

describe("the template chooser", () => {
  it("lists the built-in templates, the saved ones, the flashcards and the create card, with the skipped count", async () => {
    rows = [savedRow("t-1", "Mock A"), savedRow("t-2", "Sums", { questionCount: 23, sectionItemCounts: [22], shortened: { ...definition().shortened, sectionItemCounts: [2] } })];
    open("/exam/new/template");
    await screen.findByRole("heading", { name: "Mock A" });
    const names = screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent);
    expect(names).toEqual([...listBuiltInTemplates("en").map((t) => t.name), "Mock A", "Flashcards"]);
    expect(screen.getAllByText("Built-in")).toHaveLength(7);
    expect(within(cardOf("Mock A")).getAllByRole("button").map((b) => b.textContent)).toEqual(["Use template", "Edit", "Delete"]);
    expect(within(cardOf("Math practice")).getAllByRole("button").map((b) => b.textContent)).toEqual(["Use template"]);
    expect(within(cardOf("Mock A")).getByText("4 questions")).toBeTruthy();
    expect(alerts()).toEqual(["1 saved templates could not be loaded."]);
    expect(screen.getByRole("button", { name: "Create template" })).toBeTruthy();

    fireEvent.click(within(cardOf("Mock A")).getByRole("button", { name: "Use template" }));
    expect(visited).toContainEqual({ pathname: "/exam/new/builder", state: { accountId: uid, templateId: "t-1" } });
  });

  it("still offers the built-in templates when the saved ones cannot be loaded", async () => {
    failNext.list_templates = "database is locked";
    open("/exam/new/template");
    await waitFor(() => expect(alerts()).toEqual(["Saved templates could not be loaded. Built-in templates are still available."]));
    expect(screen.getAllByText("Built-in")).toHaveLength(7);
    expect(screen.getByRole("button", { name: "Create template" })).toBeTruthy();
  });

  it("asks before deleting, keeps the template after a failed delete, and gives focus back", async () => {
    rows = [savedRow("t-1", "Mock A")];
    open("/exam/new/template");
    await screen.findByRole("heading", { name: "Mock A" });
    const remove = within(cardOf("Mock A")).getByRole("button", { name: "Delete" });

    fireEvent.click(remove);
    const confirmation = cardOf("Mock A").querySelector(".template-delete-confirm") as HTMLElement;
    expect([confirmation.getAttribute("role"), confirmation.textContent?.startsWith("Mock A — Delete this template?")]).toEqual(["alert", true]);
    expect(document.activeElement).toBe(within(confirmation).getByRole("button", { name: "Cancel" }));
    fireEvent.click(within(confirmation).getByRole("button", { name: "Cancel" }));
    expect([cardOf("Mock A").querySelector(".template-delete-confirm"), document.activeElement]).toEqual([null, remove]);

    fireEvent.click(remove);
    failNext.delete_template = "database is locked";
    fireEvent.click(cardOf("Mock A").querySelector(".template-delete-confirm .primary")!);
    await screen.findByText("The template could not be deleted.");
    expect(cardOf("Mock A").querySelector(".template-delete-confirm")).not.toBeNull();

    fireEvent.click(cardOf("Mock A").querySelector(".template-delete-confirm .primary")!);
    await waitFor(() => expect(screen.queryByRole("heading", { name: "Mock A" })).toBeNull());
    // Focus moves once the list has re-rendered without the card.
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Create template" })));
    expect([alerts(), rows]).toEqual([[], []]);
  });

  it("marks a just-saved template for a moment", async () => {
    rows = [savedRow("t-1", "Mock A")];
    // From the cache, the card is there at once.
    await loadSavedTemplates();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    open("/exam/new/template", { highlightTemplateId: "t-1" });
    expect(cardOf("Mock A").classList.contains("template-card-just-saved")).toBe(true);
    act(() => vi.advanceTimersByTime(JUST_SAVED_MS));
    expect(cardOf("Mock A").classList.contains("template-card-just-saved")).toBe(false);
  });
});

describe("the template editor", () => {
  it.each<[string, () => unknown]>([
    ["a built-in template in update mode", () => editorState({ mode: "update", templateId: "math-practice" })],
    ["a saved template that is not listed", () => editorState({ mode: "update", templateId: "t-gone" })],
    ["update mode without a template id", () => editorState({ mode: "update" })],
    ["another account's state", () => ({ accountId: "someone-else", mode: "create" })],
    ["no mode", () => ({ accountId: uid })],
    ["no state at all", () => undefined],
  ])("goes back to the chooser for %s", async (_name, state) => {
    open("/exam/new/template/edit", state());
    await waitFor(() => expect(location.pathname).toBe("/exam/new/template"));
  });

  it("reports each problem of a new section only after a save attempt, and saves nothing", async () => {
    open("/exam/new/template/edit", editorState());
    expect(screen.getByRole("button", { name: "Remove" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Drag to reorder" }).getAttribute("draggable")).toBe("false");
    expect(screen.queryAllByText(/./, { selector: ".field-error" })).toEqual([]);
    expect((screen.getByRole("combobox", { name: "Standard count 1" }) as HTMLSelectElement).value).toBe("");

    fireEvent.click(screen.getByRole("button", { name: "Save template" }));
    expect(screen.getAllByText(/./, { selector: ".field-error" }).map((e) => e.textContent)).toEqual([
      "Enter a template name.",
      "Choose a section kind.",
      "Every standard and shortened count must be between 1 and 30.",
      "Every standard and shortened count must be between 1 and 30.",
      "Points per question must be between 1 and 6.",
    ]);
    expect(screen.getByRole("textbox", { name: "Template name" }).getAttribute("aria-invalid")).toBe("true");
    expect(commands()).not.toContain("save_template");
  });

  it.each<[number, string]>([
    [1, "2"],
    [3, "3"],
  ])("raises %s point to %s when the kind becomes an open response", (points, shown) => {
    open("/exam/new/template/edit", editorState());
    fireEvent.change(screen.getByRole("combobox", { name: "Section 1" }), { target: { value: "short_answer" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Points 1" }), { target: { value: String(points) } });
    fireEvent.change(screen.getByRole("combobox", { name: "Section 1" }), { target: { value: "open_response" } });
    const picker = screen.getByRole("combobox", { name: "Points 1" }) as HTMLSelectElement;
    expect([picker.value, [...picker.options].map((o) => o.value)]).toEqual([shown, ["2", "3", "4", "5", "6"]]);
  });

  it("offers shortened counts up to the standard one and lowers the shortened count with it", () => {
    open("/exam/new/template/edit", editorState());
    fireEvent.change(screen.getByRole("combobox", { name: "Standard count 1" }), { target: { value: "5" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Shortened count 1" }), { target: { value: "4" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Standard count 1" }), { target: { value: "3" } });
    const shortened = screen.getByRole("combobox", { name: "Shortened count 1" }) as HTMLSelectElement;
    expect([shortened.value, [...shortened.options].map((o) => o.value)]).toEqual(["3", ["1", "2", "3"]]);
  });

  const kindsInOrder = () => screen.getAllByRole("combobox", { name: /^Section \d$/ }).map((s) => (s as HTMLSelectElement).value);

  function twoSections() {
    open("/exam/new/template/edit", editorState());
    fireEvent.change(screen.getByRole("combobox", { name: "Section 1" }), { target: { value: "multiple_choice" } });
    fireEvent.click(screen.getByRole("button", { name: "Add section" }));
    fireEvent.change(screen.getByRole("combobox", { name: "Section 2" }), { target: { value: "true_false" } });
    return screen.getAllByRole("button", { name: "Drag to reorder" });
  }

  it("moves a section with the arrow keys on its handle, the focus with it, and nothing past the ends", () => {
    const [top] = twoSections();
    fireEvent.keyDown(top, { key: "ArrowUp" });
    expect(kindsInOrder()).toEqual(["multiple_choice", "true_false"]);
    fireEvent.keyDown(top, { key: "ArrowDown" });
    expect(kindsInOrder()).toEqual(["true_false", "multiple_choice"]);
    expect(document.activeElement).toBe(screen.getAllByRole("button", { name: "Drag to reorder" })[1]);
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(kindsInOrder()).toEqual(["true_false", "multiple_choice"]);
  });

  it("moves a dragged section to the row it is dropped on, and ignores a drop that did not start on a handle", () => {
    const handles = twoSections();
    const rowsOf = () => screen.getAllByRole("listitem");
    const transfer = (text: string) => ({ setData: vi.fn(), getData: () => text, effectAllowed: "", dropEffect: "" });

    fireEvent.dragOver(rowsOf()[0], { dataTransfer: transfer("1") });
    fireEvent.drop(rowsOf()[0], { dataTransfer: transfer("1") });
    expect(kindsInOrder()).toEqual(["multiple_choice", "true_false"]);

    const carried = transfer("");
    fireEvent.dragStart(handles[0], { dataTransfer: carried });
    fireEvent.dragOver(rowsOf()[1], { dataTransfer: transfer("") });
    expect(rowsOf().map((row) => row.className)).toEqual(["template-section-editor is-dragging", "template-section-editor is-drop-target"]);
    // What the drop carries is not what decides: the drag began on the first handle.
    fireEvent.drop(rowsOf()[1], { dataTransfer: transfer("7") });
    expect(kindsInOrder()).toEqual(["true_false", "multiple_choice"]);
    expect(carried.setData).toHaveBeenCalledWith("text/plain", "0");
    expect(rowsOf().map((row) => row.className)).toEqual(["template-section-editor", "template-section-editor"]);
  });

  it("saves a new template and marks it in the chooser; a name the account has in other letters is refused first", async () => {
    rows = [savedRow("t-1", "Mock A")];
    open("/exam/new/template/edit", editorState());
    await waitFor(() => expect(commands()).toContain("list_templates"));
    const name = screen.getByRole("textbox", { name: "Template name" });
    fireEvent.change(screen.getByRole("combobox", { name: "Section 1" }), { target: { value: "open_response" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Standard count 1" }), { target: { value: "2" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Shortened count 1" }), { target: { value: "1" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Points 1" }), { target: { value: "5" } });
    expect(screen.getByRole("complementary").textContent).toBe(
      "Live summaryUntitled templateStandard2 questionsShortened1 questionContent languageEnglishScoring summaryStandard10 ptsShortened5 pts",
    );

    fireEvent.change(name, { target: { value: "MOCK A" } });
    fireEvent.click(screen.getByRole("button", { name: "Save template" }));
    expect(screen.getByText("Choose a unique template name.")).toBeTruthy();
    expect(commands()).not.toContain("save_template");

    fireEvent.change(name, { target: { value: "  Mock B " } });
    fireEvent.click(screen.getByRole("button", { name: "Save template" }));
    await waitFor(() => expect(location.pathname).toBe("/exam/new/template"));
    expect(bridge.calls.find((call) => call.command === "save_template")?.args).toMatchObject({
      payload: { name: "  Mock B ", definition_json: { id: "new", name: "Mock B", sections: ["Open response"], questionCount: 2 } },
    });
    expect(location.state).toEqual({ highlightTemplateId: "t-new-1" });
    expect(cardOf("Mock B").classList.contains("template-card-just-saved")).toBe(true);
  });

  it.each<[string, string, string]>([
    ["duplicate", "Choose a unique template name.", "name"],
    ["empty", "Enter a template name.", "name"],
    ["invalid_template: section_title_empty", "The template could not be saved.", "general"],
    ["database is locked", "The template could not be saved.", "general"],
  ])("shows the store's refusal %j as %j and keeps the form", async (reason, message, where) => {
    open("/exam/new/template/edit", editorState());
    fireEvent.change(screen.getByRole("textbox", { name: "Template name" }), { target: { value: "Mock C" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Section 1" }), { target: { value: "true_false" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Standard count 1" }), { target: { value: "3" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Shortened count 1" }), { target: { value: "2" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Points 1" }), { target: { value: "2" } });
    failNext.save_template = reason;
    fireEvent.click(screen.getByRole("button", { name: "Save template" }));
    const shown = await screen.findByText(message);
    expect([where === "name" ? shown.id.endsWith("-name-error") : shown.getAttribute("role") === "alert", location.pathname]).toEqual([
      true,
      "/exam/new/template/edit",
    ]);
    expect((screen.getByRole("textbox", { name: "Template name" }) as HTMLInputElement).value).toBe("Mock C");
    expect(screen.getByRole("button", { name: "Save template" })).toHaveProperty("disabled", false);
  });

  it("edits a saved template under its own name, and says when saving replaces settings it cannot show", async () => {
    rows = [savedRow("t-1", "Mock A", { timing: "39 minutes", durationMinutes: 39 })];
    open("/exam/new/template/edit", editorState({ mode: "update", templateId: "t-1" }));
    await screen.findByRole("heading", { name: "Edit", level: 1 });
    expect(screen.getByRole("status").textContent).toContain("cannot show");
    const name = screen.getByRole("textbox", { name: "Template name" }) as HTMLInputElement;
    expect(name.value).toBe("Mock A");
    fireEvent.change(name, { target: { value: "MOCK A" } });
    fireEvent.click(screen.getByRole("button", { name: "Save template" }));
    await waitFor(() => expect(location.pathname).toBe("/exam/new/template"));
    expect(rows.map((row) => [row.id, row.name, (row.definition_json as { timing: string }).timing])).toEqual([["t-1", "MOCK A", "\u2014"]]);
  });

  it("takes a form handed over by another screen and leaves without saving on Cancel", async () => {
    const initialDraft = {
      name: "Sample-based template",
      difficulty: "mixed",
      requiresMaterial: false,
      contentLanguage: "he",
      sections: [{ title: "Part A", type: "true_false", standardCount: 6, shortenedCount: 3, pointsPerQuestion: 2 }],
    };
    usePreferenceStore.setState({ language: "he" });
    open("/exam/new/template/edit", editorState({ initialDraft }));
    expect((screen.getByRole("textbox", { name: "שם התבנית" }) as HTMLInputElement).value).toBe("Sample-based template");
    expect((screen.getByRole("combobox", { name: "שפת התוכן" }) as HTMLSelectElement).value).toBe("he");
    fireEvent.click(screen.getAllByRole("button", { name: "ביטול" })[0]);
    expect([location.pathname, commands().includes("save_template")]).toEqual(["/exam/new/template", false]);
  });
});
