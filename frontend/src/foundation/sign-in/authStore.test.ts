// @vitest-environment node
import { describe, expect, it } from "vitest";
import { useAuthStore } from "./authStore";

describe("the sign-in store", () => {
  it.each([
    [{ uid: "u1", displayName: "  Dana ", email: " d@example.com " }, "Dana", "d@example.com"],
    [{ uid: "u1", displayName: "   ", email: " d@example.com " }, "d@example.com", "d@example.com"],
    [{ uid: "u1", displayName: null, email: null }, "u1", ""],
  ])("names %j by %s", (user, displayName, email) => {
    useAuthStore.setState({ confirmingSignUp: true });
    useAuthStore.getState().applyUser(user);
    expect(useAuthStore.getState()).toMatchObject({ status: "signed-in", uid: "u1", displayName, email, confirmingSignUp: true });
  });

  it("forgets the learner and any sign-up being confirmed on sign-out", () => {
    useAuthStore.getState().applyUser({ uid: "u1", displayName: "Dana", email: "d@example.com" });
    useAuthStore.getState().setConfirmingSignUp(true);
    useAuthStore.getState().applyUser(null);
    expect(useAuthStore.getState()).toMatchObject({
      status: "signed-out",
      uid: null,
      displayName: "",
      email: "",
      confirmingSignUp: false,
    });
  });
});
