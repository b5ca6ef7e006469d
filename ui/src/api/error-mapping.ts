import { isRecord } from "../lib/is-record";
import { ApiError } from "./api-error";

interface StatusText {
  message: string;
  details: string;
}

// For these statuses the title is fixed and the engine's own `error` text is not shown.
const knownStatuses: Record<number, StatusText> = {
  400: { message: "Bad request", details: "The request is invalid" },
  401: { message: "Unauthorized", details: "Authentication required" },
  403: { message: "Forbidden", details: "Access denied" },
  404: { message: "Resource not found", details: "The requested resource was not found" },
  409: { message: "Conflict", details: "Cannot perform this action due to a conflict" },
  422: { message: "Validation error", details: "The request data is invalid" },
  500: { message: "Server error", details: "Internal server error" },
  503: { message: "Service unavailable", details: "The service is temporarily unavailable" },
};

interface BodyInfo {
  error: string | undefined;
  details: string | undefined;
}

function readBody(bodyText: string | undefined, statusText: string): BodyInfo {
  if (bodyText === undefined) return { error: undefined, details: statusText || undefined };
  try {
    const parsed: unknown = JSON.parse(bodyText);
    if (isRecord(parsed)) {
      return {
        error: typeof parsed.error === "string" ? parsed.error : undefined,
        details: typeof parsed.details === "string" ? parsed.details : undefined,
      };
    }
    return { error: undefined, details: undefined };
  } catch {
    return { error: undefined, details: bodyText === "" ? undefined : bodyText };
  }
}

// `bodyText` is undefined when the body could not be read at all.
export function errorFromResponse(
  status: number,
  statusText: string,
  bodyText: string | undefined,
  endpoint: string,
): ApiError {
  const body = readBody(bodyText, statusText);
  const known = knownStatuses[status];
  if (known) return new ApiError(status, known.message, body.details ?? known.details, endpoint);
  return new ApiError(status, body.error ?? `HTTP ${status}`, body.details, endpoint);
}

export function timeoutError(endpoint: string): ApiError {
  return new ApiError(408, "Request timeout", "The request took too long to complete", endpoint);
}

// fetch reports every transport failure (refused, unreachable, unresolved, blocked) as a TypeError.
export function errorFromFailure(failure: unknown, endpoint: string): ApiError {
  if (failure instanceof TypeError) {
    return new ApiError(0, "Network error", "Failed to connect to the Corvane service", endpoint);
  }
  const message = failure instanceof Error && failure.message ? failure.message : "An unknown error occurred";
  return new ApiError(500, "Unknown error", message, endpoint);
}
