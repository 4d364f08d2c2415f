// One HTTP request under a time limit that covers the answer's body too: a server that stops
// answering half-way must not hold the caller (and with it the microphone) for ever.

export class RequestTimeoutError extends Error {
  override readonly name = 'TimeoutError';
  constructor(readonly limitMs: number) {
    super(`请求超时（${limitMs / 1000}秒）`);
  }
}

/**
 * Sends the request and runs `read` on its answer; when `limitMs` passes first, the request is
 * aborted and the call fails with a `RequestTimeoutError`. Other failures pass through unchanged.
 */
export async function timedRequest<T>(
  url: string,
  init: RequestInit,
  limitMs: number,
  read: (response: Response) => Promise<T>,
): Promise<T> {
  const controller = new AbortController();
  const timeout = new RequestTimeoutError(limitMs);
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort(timeout);
  }, limitMs);
  try {
    const response = await fetch(url, { ...init, signal: controller.signal });
    return await read(response);
  } catch (err) {
    // Platforms differ in what an aborted fetch rejects with; the caller sees the time-out.
    throw timedOut ? timeout : err;
  } finally {
    clearTimeout(timer);
  }
}

/** "Kind: message" of a failure, as the server client reports network errors. */
export function failureText(err: unknown): string {
  if (err instanceof Error) return `${err.name}: ${err.message}`;
  return String(err);
}

/** The message of a failure, for texts that quote it after a label. */
export function failureMessage(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}
