import { create } from "zustand";

// The status of the account's exam generation as screens of other areas see it (the learning workspace
// waits while one runs). The composition root keeps it in step with the generation store.

export interface GenerationActivity {
  /** "running" while an exam is being generated; any other value means nothing runs. */
  status: string;
  setStatus(status: string): void;
}

export const useGenerationActivity = create<GenerationActivity>()((set) => ({
  status: "idle",
  setStatus: (status) => set({ status }),
}));
