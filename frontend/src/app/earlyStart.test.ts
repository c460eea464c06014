import { expect, it } from "vitest";
import { useAuthStore } from "../foundation/sign-in/authStore";
import "./earlyStart";

it("starts resolving the sign-in state as the app's script begins, before the bootstrap runs", async () => {
  await expect.poll(() => useAuthStore.getState().status).toBe("signed-out");
});
