import { ShapeError } from "../api/shape";
import type { GetState, SetState } from "./store-access";
import { toStoreError } from "./store-error";

// The loading flag and the last failure of each load and action, under its key ("services",
// "service-web", …), and the malformed answer that the frame shows as an error.
export function loadTracking(get: GetState, set: SetState) {
  const setLoading = (key: string, loading: boolean) =>
    set((state) => ({ isLoading: { ...state.isLoading, [key]: loading } }));
  const setError = (key: string, failure: unknown) =>
    set((state) => ({ errors: { ...state.errors, [key]: failure === null ? null : toStoreError(failure) } }));
  const settle = (key: string) => {
    const { isLoading, errors } = get();
    // A poll that brings nothing new must not wake every subscriber.
    if (isLoading[key] === false && errors[key] === null) return;
    set((state) => ({ isLoading: { ...state.isLoading, [key]: false }, errors: { ...state.errors, [key]: null } }));
  };

  const clearInvalidAnswer = () => {
    if (get().invalidAnswer) set({ invalidAnswer: null });
  };

  // A malformed answer is not a failed load: it goes to the frame, which shows the error boundary.
  const recordFailure = (key: string, logText: string, failure: unknown) => {
    if (failure instanceof ShapeError) {
      set({ invalidAnswer: failure });
      setLoading(key, false);
      return;
    }
    console.error(logText, failure);
    setLoading(key, false);
    setError(key, failure);
  };

  // An action: loading flag, the call, its follow-up loads; a failure is recorded and raised.
  async function runAction(key: string, logText: string, call: () => Promise<unknown>, ...followUps: (() => Promise<void>)[]) {
    setLoading(key, true);
    try {
      await call();
    } catch (failure) {
      setLoading(key, false);
      setError(key, failure);
      console.error(logText, failure);
      throw failure;
    }
    settle(key);
    for (const followUp of followUps) await followUp();
  }

  return { setLoading, setError, settle, clearInvalidAnswer, recordFailure, runAction };
}

export type LoadTracking = ReturnType<typeof loadTracking>;
