import type { StoreApi } from "zustand/vanilla";
import type { AppState } from "./app-state";

// What each slice of the app store is handed: the whole state to read, zustand's setter to write.
export type GetState = () => AppState;
export type SetState = StoreApi<AppState>["setState"];
