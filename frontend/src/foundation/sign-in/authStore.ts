import { create } from "zustand";

// The signed-in learner as the screens see it, fed by the sign-in listener.

export type SignInStatus = "loading" | "signed-in" | "signed-out";

/** The parts of the identity service's user that the store reads. */
export interface SignedInUser {
  uid: string;
  displayName: string | null;
  email: string | null;
}

export interface AuthState {
  status: SignInStatus;
  uid: string | null;
  displayName: string;
  email: string;
  /** Keeps a just-signed-up learner on the sign-in screen until they go on. */
  confirmingSignUp: boolean;
  setConfirmingSignUp: (confirming: boolean) => void;
  applyUser: (user: SignedInUser | null) => void;
}

export const useAuthStore = create<AuthState>()((set) => ({
  status: "loading",
  uid: null,
  displayName: "",
  email: "",
  confirmingSignUp: false,
  setConfirmingSignUp: (confirmingSignUp) => set({ confirmingSignUp }),
  applyUser: (user) => {
    if (!user) {
      set({ status: "signed-out", uid: null, displayName: "", email: "", confirmingSignUp: false });
      return;
    }
    const email = user.email?.trim() ?? "";
    set({
      status: "signed-in",
      uid: user.uid,
      displayName: user.displayName?.trim() || email || user.uid,
      email,
    });
  },
}));
