import { CloudError, cloudErrorMessages } from "../foundation/account-service/cloudErrors";

/**
 * The failure behind a text the learning store kept. A hosted failure reaches the store as its localized
 * message only; its code is found again here, so its remedy (signing in, billing) can still be offered.
 */
export function failureOf(text: string): unknown {
  for (const table of Object.values(cloudErrorMessages)) {
    for (const [code, message] of Object.entries(table)) if (message === text) return new CloudError(code);
  }
  return text;
}
