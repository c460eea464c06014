// For tests only: the scripted account service of the test kit, checking every bearer token with a real
// identity-service emulator that this page's identity client signs in to; and, beside them, the real core.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, vi } from "vitest";
import { startAccountService, type AccountService } from "../../../../testkit/account-service/server.mjs";
import { installDevToolBridge, testDevTool, type DevToolBridge } from "../../platform/devToolBridge";
import { getSignInAuth } from "../sign-in/signInAuth";
import { createTestAccount, withTestIdentityService } from "../sign-in/testIdentityService";

/**
 * Starts both before the tests of the calling file or describe block, hands the account service to
 * `started`, and stops both after them. Each test starts with the service's script and records reset and
 * the page's AUTH_SERVICE_URL pointing at it.
 */
export function withTestAccountService(started: (service: AccountService) => void): void {
  withTestIdentityService();
  let service: AccountService | undefined;
  beforeAll(async () => {
    const { protocol, host, port } = getSignInAuth().emulatorConfig!;
    service = await startAccountService({ identityOrigin: `${protocol}://${host}:${port}` });
    started(service);
  }, 90_000);
  afterAll(async () => {
    await service?.stop();
  }, 60_000);
  beforeEach(() => {
    service!.reset();
    vi.stubEnv("AUTH_SERVICE_URL", service!.origin);
  });
  afterEach(() => {
    vi.unstubAllEnvs();
  });
}

export interface TestCore {
  /** Puts the real core behind the page's bridge on a fresh database file, until the test ends. */
  install(): DevToolBridge;
  /** The database file of the core installed last. */
  readonly database: string;
}

/**
 * withTestAccountService, with an account of its own (its address labelled `label`) signed in for the tests
 * and handed to `started` with the service, and the real core for them to install: every call one run of
 * the build's nolvex-dev on a database file in a temporary folder, removed after the tests.
 */
export function withTestAccountServiceAndCore(
  label: string,
  started: (setup: { service: AccountService; uid: string }) => void,
): TestCore {
  let devTool = "";
  let service: AccountService;
  let folder = "";
  let database = "";
  let databases = 0;
  let bridge: DevToolBridge | null = null;
  beforeAll(() => {
    devTool = testDevTool();
  });
  withTestAccountService((s) => (service = s));
  beforeAll(async () => {
    const { uid } = await createTestAccount(label);
    folder = mkdtempSync(join(tmpdir(), `nolvex-${label}-`));
    started({ service, uid });
  }, 90_000);
  afterAll(() => {
    if (folder) rmSync(folder, { recursive: true, force: true });
  });
  afterEach(() => {
    bridge?.uninstall();
    bridge = null;
  });
  return {
    install() {
      bridge?.uninstall();
      database = join(folder, `nolvex-${++databases}.sqlite3`);
      bridge = installDevToolBridge(devTool, database);
      return bridge;
    },
    get database() {
      return database;
    },
  };
}
