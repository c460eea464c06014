// For tests only: the run's identity-service emulator (started once for every file, see testIdentityBroker.ts)
// behind a small recording proxy of this file's own, and this page's identity client set up against it (the
// client that getSignInAuth then hands out).
import http from "node:http";
import { initializeApp } from "firebase/app";
import { connectAuthEmulator, createUserWithEmailAndPassword, initializeAuth, type User } from "firebase/auth";
import { afterAll, beforeAll, inject } from "vitest";
import { IDENTITY_PROJECT_ID as PROJECT_ID } from "../../testIdentityBroker";
import { getSignInAuth, SIGN_IN_AUTH_OPTIONS } from "./signInAuth";

export interface SeenRequest {
  path: string;
  locale: string | undefined;
}

export interface TestIdentityService {
  /** Every request the client made, in order. */
  seen: SeenRequest[];
  /** While set, requests whose path contains this text fail as the service fails when it is unavailable. */
  refuse(pathPart: string | null): void;
  /** The e-mail addresses the service holds accounts for (those of other test files too). */
  accounts(): Promise<string[]>;
  stop(): Promise<void>;
}

/** The run's emulator, once it answers; the first file to ask starts it. */
async function runEmulator(): Promise<{ host: string; port: number; origin: string }> {
  const res = await fetch(inject("identityBroker"));
  if (!res.ok) throw new Error(`the identity emulator did not start: ${await res.text()}`);
  return (await res.json()) as { host: string; port: number; origin: string };
}

export async function startTestIdentityService(): Promise<TestIdentityService> {
  const emulator = await runEmulator();
  const seen: SeenRequest[] = [];
  let refused: string | null = null;
  // Forwards every request as it is and notes its path and mail language on the way.
  const proxy = http.createServer((req, res) => {
    const locale = req.headers["x-firebase-locale"];
    seen.push({ path: req.url ?? "", locale: Array.isArray(locale) ? locale[0] : locale });
    if (refused !== null && (req.url ?? "").includes(refused)) {
      req.resume();
      res.writeHead(503, { "content-type": "application/json", "access-control-allow-origin": "*" });
      res.end(JSON.stringify({ error: { code: 503, message: "UNAVAILABLE", errors: [] } }));
      return;
    }
    const upstream = http.request(
      // A connection of its own each time: the emulator closes idle ones, and reusing one it is closing
      // fails as ECONNRESET on a busy machine.
      { host: emulator.host, port: emulator.port, path: req.url, method: req.method, headers: req.headers, agent: false },
      (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      },
    );
    upstream.on("error", () => res.destroy());
    req.pipe(upstream);
  });
  // Idle connections are left for the client to close (see above).
  proxy.keepAliveTimeout = 0;
  await new Promise<void>((resolve) => proxy.listen(0, "127.0.0.1", resolve));
  const { port } = proxy.address() as { port: number };

  const app = initializeApp({
    apiKey: "test-api-key",
    authDomain: `${PROJECT_ID}.firebaseapp.com`,
    projectId: PROJECT_ID,
    appId: "1:000000000000:web:0000000000000000000000",
  });
  const auth = initializeAuth(app, SIGN_IN_AUTH_OPTIONS);
  connectAuthEmulator(auth, `http://127.0.0.1:${port}`, { disableWarnings: true });

  return {
    seen,
    refuse(pathPart) {
      refused = pathPart;
    },
    async accounts() {
      const emails: string[] = [];
      let page = "";
      do {
        const res = await fetch(
          `${emulator.origin}/identitytoolkit.googleapis.com/v1/projects/${PROJECT_ID}/accounts:batchGet` +
            `?maxResults=1000${page ? `&nextPageToken=${encodeURIComponent(page)}` : ""}`,
          { headers: { authorization: "Bearer owner" } },
        );
        const body = (await res.json()) as { users?: Array<{ email?: string }>; nextPageToken?: string };
        emails.push(...(body.users ?? []).map((user) => user.email ?? ""));
        page = body.users?.length ? (body.nextPageToken ?? "") : "";
      } while (page);
      return emails;
    },
    async stop() {
      // The emulator stays for the other files; the run ends it.
      proxy.closeAllConnections();
      await new Promise<void>((resolve) => proxy.close(() => resolve()));
    },
  };
}

let counter = 0;
/** An address no earlier test used. */
export function freshEmail(label = "learner"): string {
  counter += 1;
  return `${label}-${process.pid}-${Date.now()}-${counter}@example.com`;
}

/**
 * Starts the service before the tests of the calling file or describe block, hands it to `started`, and
 * stops it after them.
 */
export function withTestIdentityService(started: (service: TestIdentityService) => void = () => {}): void {
  let service: TestIdentityService | undefined;
  beforeAll(async () => {
    service = await startTestIdentityService();
    started(service);
  }, 90_000);
  afterAll(async () => {
    await service?.stop();
  }, 60_000);
}

export const TEST_PASSWORD = "a long password";

/** A new account under a fresh address, which the identity client is then signed in as. */
export async function createTestAccount(label: string): Promise<{ email: string; uid: string; user: User }> {
  const email = freshEmail(label);
  const { user } = await createUserWithEmailAndPassword(getSignInAuth(), email, TEST_PASSWORD);
  return { email, uid: user.uid, user };
}
