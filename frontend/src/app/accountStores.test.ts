// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { useGenerationStore } from "../exam-building/generationStore";
import { handAccountChange } from "../foundation/frame/accountChange";
import { useLearningStore } from "../learning/learningStore";
import { connectAccountStores } from "./accountStores";

const generationAtStart = useGenerationStore.getState();
const learningAtStart = useLearningStore.getState();
let disconnect = () => {};

afterEach(() => {
  disconnect();
  useGenerationStore.setState(generationAtStart, true);
  useLearningStore.setState(learningAtStart, true);
});

describe("the stores of an account's work", () => {
  it("drop one account's generation and learning when another signs in", () => {
    disconnect = connectAccountStores();
    useGenerationStore.setState({ accountId: "learner-a", status: "ready", draft: { questions: [] } as never });
    useLearningStore.setState({ question: "What is a delta?", status: "failed", error: "x" });
    handAccountChange("learner-b");
    expect(useGenerationStore.getState()).toMatchObject({ accountId: "", status: "idle", draft: null });
    expect(useLearningStore.getState()).toMatchObject({ question: "", status: "idle", error: "" });
  });

  it("keep the learning workspace waiting while the account's exam generates", async () => {
    disconnect = connectAccountStores();
    useGenerationStore.setState({ accountId: "learner-a", status: "running" });
    useLearningStore.setState({ question: "What is a delta?", answerLanguage: "en" });
    expect(await useLearningStore.getState().startRequest()).toBe(false);
    expect(useLearningStore.getState().status).toBe("idle");
  });
});
