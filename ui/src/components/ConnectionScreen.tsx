import type { ReactNode } from "react";
import { useAppStore } from "../store/store-context";
import { clearAutoInitialization } from "../pages/dashboard/first-run";
import { Button } from "./Button";
import { AlertIcon, RefreshIcon } from "./icons";

export interface ConnectionScreenProps {
  retryCount: number;
  maxRetries: number;
  nextRetryIn: number;
  lastError: string | null;
  initializing?: boolean;
}

export function ConnectionScreen({ retryCount, maxRetries, nextRetryIn, lastError, initializing }: ConnectionScreenProps) {
  const resetConnectionState = useAppStore((state) => state.resetConnectionState);
  const retry = () => {
    resetConnectionState();
    clearAutoInitialization();
    window.location.reload();
  };

  if (retryCount >= maxRetries) {
    return (
      <Card>
        <AlertIcon className="h-10 w-10 text-red-600" />
        <h1 className="text-xl font-semibold">Service Unavailable</h1>
        <p className="text-sm text-gray-600">Unable to connect to Corvane services after multiple attempts</p>
        {lastError && (
          <div className="w-full rounded bg-red-50 p-3 text-left text-sm text-red-800">
            <p className="font-medium">Error details:</p>
            <p className="break-words">{lastError}</p>
          </div>
        )}
        <div className="w-full text-left text-sm text-gray-600">
          <p>Please check that:</p>
          <p>• Corvane services are running</p>
          <p>• Network connection is stable</p>
          <p>• No firewall blocking connections</p>
        </div>
        <Button onClick={retry}>
          <RefreshIcon />
          Try Again
        </Button>
      </Card>
    );
  }

  // The store counts the wait down, one second at a time, and then makes one attempt: the screen
  // shows its figures as they are, so it never flips between two accounts of the same wait.
  const waiting = nextRetryIn > 0;
  const attempting = retryCount > 0 && !waiting;
  const busy = waiting || attempting;
  return (
    <Card>
      <RefreshIcon className="h-10 w-10 animate-spin text-blue-600" />
      <h1 className="text-xl font-semibold">{initializing ? "Initializing Corvane" : "Starting Corvane"}</h1>
      <p className="text-sm text-gray-600">
        {initializing ? "Loading default configuration..." : "Connecting to orchestrator services..."}
      </p>
      {retryCount > 0 && <p className="text-sm font-medium">Attempt {retryCount} of {maxRetries}</p>}
      <p className="text-sm text-gray-500">
        {waiting
          ? `Retrying in ${nextRetryIn} second${nextRetryIn === 1 ? "" : "s"}...`
          : attempting
            ? "Connecting..."
            : initializing
            ? "Setting up your workspace for the first time"
            : "Please wait while services initialize"}
      </p>
      {lastError && retryCount > 0 && <p className="break-words text-sm text-red-700">Last error: {lastError}</p>}
      <Button variant="outline" disabled={busy} onClick={retry}>
        <RefreshIcon className={busy ? "h-4 w-4 animate-spin" : "h-4 w-4"} />
        {busy ? "Retrying..." : "Retry Now"}
      </Button>
    </Card>
  );
}

function Card({ children }: { children: ReactNode }) {
  return (
    <div className="flex min-h-[70vh] items-center justify-center p-6">
      <div className="flex w-full max-w-md flex-col items-center gap-3 rounded-lg border border-gray-200 bg-white p-8 text-center shadow">
        {children}
      </div>
    </div>
  );
}
