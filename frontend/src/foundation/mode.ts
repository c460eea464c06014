// Hosted mode: data and AI go to the account service when on, to the core's commands when off. A plain
// module variable, read by each data function at the moment it is called; never persisted.

let cloudMode = false;

export function isCloudMode(): boolean {
  return cloudMode;
}

export function setCloudMode(on: boolean): void {
  cloudMode = on;
}

/** Device copies of hosted attempts go with hosted mode. */
export function isDesktopCloudMode(): boolean {
  return cloudMode;
}
