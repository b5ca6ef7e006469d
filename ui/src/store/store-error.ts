export interface StoreError {
  message: string;
  status?: number;
  details?: string;
  endpoint?: string;
  timestamp: number;
}

export function toStoreError(failure: unknown, now: number = Date.now()): StoreError {
  if (failure !== null && typeof failure === "object" && "status" in failure) {
    const fields = failure as { message?: unknown; status?: unknown; details?: unknown; endpoint?: unknown };
    return {
      message: String(fields.message ?? ""),
      status: typeof fields.status === "number" ? fields.status : undefined,
      details: typeof fields.details === "string" ? fields.details : undefined,
      endpoint: typeof fields.endpoint === "string" ? fields.endpoint : undefined,
      timestamp: now,
    };
  }
  if (failure instanceof Error) return { message: failure.message, timestamp: now };
  return { message: typeof failure === "string" ? failure : "Unknown error", timestamp: now };
}

// A lost engine, as opposed to an engine that answered with a failure.
export function isConnectionFailure(failure: unknown): boolean {
  const error = toStoreError(failure);
  return error.status === 0 || error.message.includes("fetch") || error.message.includes("connection");
}
