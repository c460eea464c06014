// For tests only: the scripted account service of the test kit, checking every bearer token with a real
// identity-service emulator that this page's identity client signs in to.
import { afterAll, afterEach, beforeAll, beforeEach, vi } from "vitest";
import { startAccountService, type AccountService } from "../../../../testkit/account-service/server.mjs";
import { getSignInAuth } from "../sign-in/signInAuth";
import { useTestIdentityService } from "../sign-in/testIdentityService";

/**
 * Starts both before the tests of the calling file or describe block, hands the account service to
 * `started`, and stops both after them. Each test starts with the service's script and records reset and
 * the page's AUTH_SERVICE_URL pointing at it.
 */
export function useTestAccountService(started: (service: AccountService) => void): void {
  useTestIdentityService();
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
