/** A JSON object: not null, not an array. Every reader of an answer or a stored record checks its shape with this. */
export const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
