import { useState, type ReactNode } from "react";
import { useNow } from "../lib/ticker";
import { useAppStore } from "../store/store-context";
import { clearAutoInitialization } from "../pages/dashboard/auto-initialization";
import { Button } from "./Button";
import { AlertIcon, RefreshIcon } from "./icons";

export interface ConnectionScreenProps {
  retryCount: number;
  maxRetries: number;
  nextRetryIn: number;
  lastError: string | null;
  initializing?: boolean;
}

// Counts down from the store's figure on its own, between the store's updates; measured on the
// shared clock alone, so the start and the ticks cannot disagree.
function useCountdown(seconds: number): number {
  const now = useNow();
  const [origin, setOrigin] = useState({ seconds, at: now });
  if (origin.seconds !== seconds) {
    setOrigin({ seconds, at: now });
    return seconds;
  }
  const elapsed = Math.max(0, Math.floor((now - origin.at) / 1000));
  return Math.max(0, seconds - elapsed);
}

export function ConnectionScreen({ retryCount, maxRetries, nextRetryIn, lastError, initializing }: ConnectionScreenProps) {
  const resetConnectionState = useAppStore((state) => state.resetConnectionState);
  const countdown = useCountdown(nextRetryIn);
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

  const waiting = countdown > 0;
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
          ? `Retrying in ${countdown} second${countdown === 1 ? "" : "s"}...`
          : initializing
            ? "Setting up your workspace for the first time"
            : "Please wait while services initialize"}
      </p>
      {lastError && retryCount > 0 && <p className="break-words text-sm text-red-700">Last error: {lastError}</p>}
      <Button variant="outline" disabled={waiting} onClick={retry}>
        <RefreshIcon className={waiting ? "h-4 w-4 animate-spin" : "h-4 w-4"} />
        {waiting ? "Retrying..." : "Retry Now"}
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
