import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../platform/fakeBridge";
import { optionalBuildConfig, startsInHostedMode } from "./buildConfig";

describe("an account service named by the shell of a test build", () => {
  let fake: FakeBridge | undefined;
  afterEach(() => {
    fake?.uninstall();
    vi.unstubAllEnvs();
  });

  it.each([
    { build: "local", built: "", named: undefined, hosted: false, service: "" },
    { build: "local", built: "", named: "http://127.0.0.1:4100", hosted: true, service: "http://127.0.0.1:4100" },
    { build: "release", built: "https://api.nolvex.example", named: "http://127.0.0.1:4100", hosted: true, service: "https://api.nolvex.example" },
  ])("$build build, shell names $named: hosted $hosted, service $service", ({ build, built, named, hosted, service }) => {
    vi.stubEnv("BUILD_PROFILE", build);
    vi.stubEnv("AUTH_SERVICE_URL", built);
    fake = installFakeBridge();
    if (named !== undefined) fake.bridge.testAccountServiceUrl = named;
    expect(startsInHostedMode()).toBe(hosted);
    expect(optionalBuildConfig("AUTH_SERVICE_URL")).toBe(service);
  });
});
