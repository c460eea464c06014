// @vitest-environment node
import { afterEach, describe, expect, it } from "vitest";
import { handAccountChange } from "../foundation/frame/accountChange";
import { useGenerationActivity } from "../foundation/frame/generationActivity";
import { setLearningServices } from "../foundation/learning-service/learningRepository";
import { useLearningStore } from "../learning/learningStore";
import { connectAccountStores } from "./accountStores";
import { connectLearningWorkspace } from "./learningWiring";

afterEach(() => {
  useGenerationActivity.setState({ status: "idle" });
  setLearningServices();
});

describe("the learning workspace joined to the page", () => {
  it("is reset on every change of account and waits while an exam generates", async () => {
    connectLearningWorkspace();
    connectLearningWorkspace();
    const disconnect = connectAccountStores();
    const store = useLearningStore.getState;
    store().handleAccountChange("a");
    store().initializeLanguage("he");
    store().setDepth("short");
    store().setQuestion("Cells?");

    useGenerationActivity.setState({ status: "running" });
    await expect(store().startRequest()).resolves.toBe(false);

    handAccountChange("b");
    expect([store().question, store().answerLanguage, store().depth]).toEqual(["", null, "standard"]);
    disconnect();
  });
});
