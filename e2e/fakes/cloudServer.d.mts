// Types of the fake cloud speech server (cloudServer.mjs), for the page's TypeScript tests.

export interface FakeRegion {
  id: string;
  name?: string;
  name_en?: string;
  status?: string;
  /** How long the node's probe takes to answer. */
  pingDelayMs?: number;
  /** The status the node's probe answers (200 by default). */
  pingStatus?: number;
  features?: string[];
  latency_hint_ms?: number;
  /** Replaces the node's own endpoint (the server's /nodes/<id>). */
  endpoint?: string;
  ping_url?: string;
}

export interface FakeModel {
  id: string;
  name: string;
  status: string;
}

export interface CloudServerOptions {
  host?: string;
  port?: number;
  regions?: FakeRegion[];
  defaultRegion?: string;
  cacheTtlSeconds?: number;
  models?: FakeModel[];
  version?: Record<string, unknown>;
  announcements?: Record<string, unknown>[];
  apiKey?: string | null;
  sessionTtlMs?: number;
  recognise?: (audio: Uint8Array, meta: { format: string; seq?: number }) => Promise<string> | string;
  /** The segments of a one-shot answer that asks for timestamps; default: one for the whole text. */
  segments?: (text: string, durationMs: number) => { text: string; start: number; end: number; speaker?: number | null }[];
  ffmpeg?: string;
}

export interface RecordedRequest {
  /** Milliseconds since the server started. */
  time: number;
  /** When the request arrived, in milliseconds since the epoch. */
  at: number;
  /** When its answer was sent, in milliseconds since the epoch; undefined until then. */
  answeredAt?: number;
  method: string;
  /** The endpoint path, without a node prefix ("/api/v1/health"). */
  path: string;
  /** The node id of a /nodes/<id> request; null at the control-plane address. */
  node: string | null;
  url: string;
  origin: string | null;
  headers: Record<string, string | string[] | undefined>;
  /** The JSON body parsed, the raw text when it is not JSON, undefined when empty. */
  body: any;
  /** The status answered; undefined while unanswered (a hung request). */
  status: number | undefined;
}

export interface CloudServerFaults {
  html502: string[] | boolean;
  hang: string[];
  status: Record<string, number>;
  sessionExpired: string[];
  rateLimited: string[];
  dropSeqOnce: number[];
  aiFailure: boolean;
  aiRateLimited: number;
  successFalse: string[];
  delayMs: Record<string, number>;
  regionsAnswer: unknown;
}

export interface FakeSession {
  id: string;
  token: string;
  expiresAtMs: number;
  format: string;
  aiProcessMode: string;
  options: Record<string, unknown>;
  segments: Map<number, { bytes: Uint8Array; start_ms: number; end_ms: number; text: Promise<string> }>;
  highest: number;
  finalSeq: number | null;
  expired: boolean;
}

export interface CloudServer {
  readonly url: string;
  readonly port: number;
  nodeUrl(id: string): string;
  readonly requests: RecordedRequest[];
  requestsTo(path: string): RecordedRequest[];
  preflights(path?: string): RecordedRequest[];
  waitForRequest(predicate: (r: RecordedRequest) => boolean, timeoutMs?: number): Promise<RecordedRequest>;
  /** The switches in force; assigning a partial set switches every other fault off. */
  get faults(): CloudServerFaults;
  set faults(value: Partial<CloudServerFaults>);
  resetFaults(): void;
  apiKey: string | null;
  readonly sessions: Map<string, FakeSession>;
  expireSessions(): void;
  clearRequests(): void;
  stop(): Promise<void>;
}

export const DEFAULT_REGIONS: FakeRegion[];
export const DEFAULT_MODELS: FakeModel[];
export function startCloudServer(options?: CloudServerOptions): Promise<CloudServer>;
/** One Ogg/Opus stream of a tone of `ms` milliseconds, in base64. */
export function oggToneBase64(ms: number, options?: { hz?: number; ffmpeg?: string }): string;
