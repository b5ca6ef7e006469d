import type { ReactNode } from "react";
import { useAppStore } from "../store/store-context";

// Raises a malformed engine answer inside the error boundary instead of rendering half a page.
export function InvalidAnswerGuard({ children }: { children: ReactNode }) {
  const invalidAnswer = useAppStore((state) => state.invalidAnswer);
  if (invalidAnswer) throw invalidAnswer;
  return <>{children}</>;
}
