// For tests only, run once by Vitest before any test file: one identity-service emulator for the whole run,
// started when the first file asks for it. Starting one costs about 15 s of CPU; one per signing-in file
// made the run minutes longer on a small machine. Files stay apart by their own proxy in front of it and by
// addresses no other file uses.
import http from "node:http";
import type { TestProject } from "vitest/node";
import { freePort, startIdentityEmulator, type IdentityEmulator } from "../../testkit/identity/emulator.mjs";

export const IDENTITY_PROJECT_ID = "demo-nolvex-test";

declare module "vitest" {
  export interface ProvidedContext {
    /** Where a test file asks for the run's emulator (GET answers its origin once it is ready). */
    identityBroker: string;
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  let starting: Promise<IdentityEmulator> | null = null;
  const start = async () => startIdentityEmulator({ port: await freePort(), projectId: IDENTITY_PROJECT_ID });

  const broker = http.createServer((req, res) => {
    req.resume();
    starting ??= start();
    starting.then(
      (emulator) => {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ host: emulator.host, port: emulator.port, origin: emulator.origin }));
      },
      (error: unknown) => {
        res.writeHead(500, { "content-type": "text/plain" });
        res.end(error instanceof Error ? error.message : String(error));
      },
    );
  });
  broker.keepAliveTimeout = 0;
  await new Promise<void>((resolve) => broker.listen(0, "127.0.0.1", resolve));
  const { port } = broker.address() as { port: number };
  project.provide("identityBroker", `http://127.0.0.1:${port}`);

  return async () => {
    broker.closeAllConnections();
    await new Promise<void>((resolve) => broker.close(() => resolve()));
    const running = await starting?.catch(() => null);
    await running?.stop();
  };
}
