import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AttemptSummary } from "../platform";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { usePreferenceStore } from "../foundation/preferenceStore";
import { previousTestsPath } from "../foundation/routes";
import { useAuthStore } from "../foundation/sign-in/authStore";
import { rememberPreviousTests } from "./dashboardCache";
import { PreviousTestsScreen } from "./PreviousTestsScreen";

const ACCOUNT = "learner-1";
let bridge: FakeBridge;
let attempts: AttemptSummary[] | "fail";
let showGrades: boolean;

const pad = (n: number) => String(n).padStart(2, "0");
const today = new Date();
const todayText = `${today.getUTCFullYear()}-${pad(today.getUTCMonth() + 1)}-${pad(today.getUTCDate())} ${pad(today.getUTCHours())}:${pad(today.getUTCMinutes())}:00`;

let next = 0;
function graded(templateId: string, submitted: string, score: number, extra: Partial<AttemptSummary> = {}): AttemptSummary {
  return {
    id: `a${++next}`,
    exam_id: `e${next}`,
    account_id: ACCOUNT,
    status: "graded",
    started_at: submitted,
    submitted_at: submitted,
    duration_seconds: 0,
    elapsed_seconds: 0,
    score,
    total_points: 20,
    template_id: templateId,
    template_name: null,
    topic: "Weather",
    language: "en",
    grade_scale: null,
    rules_mode: null,
    ...extra,
  };
}

beforeEach(() => {
  rememberPreviousTests("someone-else", []);
  usePreferenceStore.setState({ language: "en" });
  useAuthStore.getState().applyUser({ uid: ACCOUNT, displayName: "Dana", email: "dana@example.com" });
  attempts = [];
  showGrades = false;
  bridge = installFakeBridge();
  bridge.handle("list_attempts", () => {
    if (attempts === "fail") throw "database is locked";
    return attempts;
  });
  bridge.handle("get_account_prefs", () => ({ englishFocus: false, gradeScale: [55, 70, 80, 90, 95], showGradeDescriptions: showGrades }));
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
});

function Probe() {
  const location = useLocation();
  return <output data-testid="went-to">{JSON.stringify({ path: location.pathname, state: location.state })}</output>;
}

function renderScreen() {
  return render(
    <MemoryRouter initialEntries={[previousTestsPath()]}>
      <Routes>
        <Route path={previousTestsPath()} element={<PreviousTestsScreen />} />
        <Route path="*" element={<Probe />} />
      </Routes>
    </MemoryRouter>,
  );
}

const groups = () => [...document.querySelectorAll(".history-group")] as HTMLElement[];
const pills = (group: HTMLElement) => [...group.querySelectorAll(".history-pill")] as HTMLElement[];

describe("previous tests", () => {
  it("groups graded attempts by test, newest group first, with the change on the newest pill", async () => {
    showGrades = true;
    attempts = [
      graded("mixed", "2024-03-01 10:00:00", 12),
      graded("math-practice", "2024-03-02 10:00:00", 11),
      graded("mixed", todayText, 10, { template_name: " My mix " }),
      graded("lost", "2024-02-01 10:00:00", 20),
      graded("mixed", "2024-03-03 10:00:00", 5, { status: "grading_pending" }),
    ];
    renderScreen();
    await waitFor(() => expect(groups()).toHaveLength(3));
    const [mine, builtIn, lost] = groups();
    expect(within(mine).getByRole("heading").textContent).toBe("My mix");
    expect(mine.querySelector(".history-group-head p")!.textContent).toBe("2 completed · best 60%");
    expect(pills(mine).map((p) => p.className)).toEqual(["history-pill history-band-pass", "history-pill history-band-fail history-pill-newest"]);
    const delta = mine.querySelector(".history-delta")!;
    expect([delta.textContent, delta.className, delta.getAttribute("aria-label")]).toEqual([
      "\u221210",
      "history-delta history-delta-down",
      "\u221210 percentage points from the previous attempt of this test",
    ]);
    expect(pills(mine).map((p) => p.querySelector(".history-pill-when")!.textContent)).toEqual(["Pass · 3/1", "Fail · today"]);
    // An attempt's time as written in the United States.
    expect(pills(mine)[0].title).toMatch(/^Weather · 12 \/ 20 · Mar 1, 2024, \d\d:\d\d\s[AP]M$/);

    expect(within(builtIn).getByRole("heading").textContent).toBe("Math practice");
    expect(builtIn.textContent).toContain("1 completed");
    expect(builtIn.textContent).not.toContain("best");
    expect(builtIn.textContent).toContain("One attempt so far — take this test again to compare.");
    expect(within(lost).getByRole("heading").textContent).toBe("Template unavailable");

    fireEvent.click(pills(builtIn)[0]);
    expect(JSON.parse(screen.getByTestId("went-to").textContent!)).toEqual({
      path: "/exam/new/results",
      state: { attemptId: attempts[1].id, accountId: ACCOUNT, status: "graded" },
    });
  });

  it("shows the newest eight of ten until the older ones are asked for; equal scores show ±0", async () => {
    attempts = Array.from({ length: 10 }, (_, i) => graded("mixed", `2024-03-${pad(i + 1)} 10:00:00`, i === 9 ? 10 : 10 + (i % 3)));
    attempts[8] = { ...attempts[8], score: 10 };
    renderScreen();
    const more = await screen.findByRole("button", { name: "+2 older" });
    expect(pills(groups()[0])).toHaveLength(8);
    expect(groups()[0].querySelector(".history-delta")!.textContent).toBe("±0");
    fireEvent.click(more);
    expect(pills(groups()[0])).toHaveLength(10);
    expect(screen.queryByRole("button", { name: /older/ })).toBeNull();
  });

  it("keeps the cached list of the same account when the list fails, and shows nothing for another account", async () => {
    attempts = [graded("mixed", "2024-03-01 10:00:00", 12)];
    renderScreen();
    await waitFor(() => expect(groups()).toHaveLength(1));
    cleanup();

    attempts = "fail";
    renderScreen();
    expect(groups()).toHaveLength(1);
    await waitFor(() => expect(bridge.calls.filter((c) => c.command === "list_attempts")).toHaveLength(2));
    expect(groups()).toHaveLength(1);
    cleanup();

    useAuthStore.getState().applyUser({ uid: "learner-2", displayName: "Ben", email: "ben@example.com" });
    renderScreen();
    expect(screen.getByText("Loading completed tests…")).toBeTruthy();
    expect(await screen.findByText("No graded attempts yet.")).toBeTruthy();
  });
});
