// Hosted mode: data and AI go to the account service when on, to the core's commands when off. A plain
// module variable, set by app/ when the page starts (tests set it too); never persisted. Whoever follows
// it (app/'s choice of data access) hears every change.

let cloudMode = false;
const followers = new Set<(hosted: boolean) => void>();

export function isCloudMode(): boolean {
  return cloudMode;
}

export function setCloudMode(on: boolean): void {
  cloudMode = on;
  for (const follower of [...followers]) follower(on);
}

/** Calls `follower` with the mode now and at every change; returns the function that stops it. */
export function followMode(follower: (hosted: boolean) => void): () => void {
  followers.add(follower);
  follower(cloudMode);
  return () => void followers.delete(follower);
}

/** Device copies of hosted attempts go with hosted mode. */
export function isDesktopCloudMode(): boolean {
  return cloudMode;
}
