export interface RetryOptions {
  attempts: number;
  delayMs: number;
}

export const statusRetry: RetryOptions = { attempts: 10, delayMs: 500 };

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Every kind of failure is tried again; after the last attempt its error goes to the caller.
export async function withRetry<T>(operation: () => Promise<T>, options: RetryOptions = statusRetry): Promise<T> {
  let lastError: unknown;
  for (let attempt = 1; attempt <= options.attempts; attempt++) {
    try {
      return await operation();
    } catch (error) {
      lastError = error;
      if (attempt < options.attempts) await wait(options.delayMs);
    }
  }
  throw lastError ?? new Error("Unknown error during retry");
}
