// A failed API call: the HTTP status (0 without an answer, 408 after the client's time limit),
// a short title, an optional explanation and the path that was asked for.
export class ApiError extends Error {
  readonly status: number;
  readonly details: string | undefined;
  readonly endpoint: string;

  constructor(status: number, message: string, details: string | undefined, endpoint: string) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.details = details;
    this.endpoint = endpoint;
  }
}
