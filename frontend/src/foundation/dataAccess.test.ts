import { describe, expect, it } from "vitest";
import { dataAccess } from "./dataAccess";
import { followMode, setCloudMode } from "./mode";

interface Greeter {
  greet(name: string): Promise<string>;
}

describe("dataAccess", () => {
  it("sends every call, taken apart or not, to the implementation chosen last, local until a choice", async () => {
    const greeter = dataAccess<Greeter>({
      local: { greet: async (name) => `local ${name}` },
      hosted: { greet: async (name) => `hosted ${name}` },
    });
    // Taken apart before any choice, as the repository modules do when they load.
    const { greet } = greeter.calls;
    expect(await greet("a")).toBe("local a");
    greeter.choose(true);
    expect([await greet("b"), await greeter.calls.greet("c")]).toEqual(["hosted b", "hosted c"]);
    greeter.choose(false);
    expect(await greet("d")).toBe("local d");
  });

  it("follows the mode from the moment it is followed until it is stopped", () => {
    const heard: boolean[] = [];
    const stop = followMode((hosted) => heard.push(hosted));
    setCloudMode(true);
    setCloudMode(false);
    stop();
    setCloudMode(true);
    setCloudMode(false);
    expect(heard).toEqual([false, true, false]);
  });
});
