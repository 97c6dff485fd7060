// The page's error for failed account commands: the shape check of a native `CommandError`, the
// rule that turns any rejection into an `ApiError`, and the account commands' call through it.
import {
  invokeCommand,
  type ArgsOf,
  type AuthCommandName,
  type Commands,
  type ErrorParams,
  type FieldError,
} from './bridge';

export const GENERIC_ERROR_MESSAGE = 'Something went wrong. Please try again.';

export interface ApiErrorBody {
  code: string;
  message: string;
  params?: ErrorParams;
  fields?: FieldError[];
  details?: unknown;
  request_id?: string;
}

export interface ApiErrorOptions {
  cause?: unknown;
  retryAfterSeconds?: number;
}

export class ApiError extends Error {
  readonly status: number;
  readonly code: string;
  readonly params?: ErrorParams;
  readonly fields: FieldError[];
  readonly details?: unknown;
  readonly requestId?: string;
  readonly retryAfterSeconds?: number;

  constructor(status: number, body: ApiErrorBody, options: ApiErrorOptions = {}) {
    super(body.message, options.cause === undefined ? undefined : { cause: options.cause });
    this.name = 'ApiError';
    this.status = status;
    this.code = body.code;
    if (body.params !== undefined) this.params = body.params;
    this.fields = body.fields ?? [];
    if (body.details !== undefined) this.details = body.details;
    if (body.request_id !== undefined) this.requestId = body.request_id;
    if (options.retryAfterSeconds !== undefined) this.retryAfterSeconds = options.retryAfterSeconds;
  }

  /** A copy that reads `message` and keeps everything else. */
  withMessage(message: string): ApiError {
    const body: ApiErrorBody = { code: this.code, message };
    if (this.params !== undefined) body.params = this.params;
    if (this.fields.length > 0) body.fields = this.fields;
    if (this.details !== undefined) body.details = this.details;
    if (this.requestId !== undefined) body.request_id = this.requestId;
    const options: ApiErrorOptions = {};
    if (this.cause !== undefined) options.cause = this.cause;
    if (this.retryAfterSeconds !== undefined) options.retryAfterSeconds = this.retryAfterSeconds;
    return new ApiError(this.status, body, options);
  }
}

const CODE_PATTERN = /^[A-Za-z0-9_.:-]{1,128}$/;
const MAX_MESSAGE_LENGTH = 2048;
const MAX_PARAMS = 32;
const MAX_PARAM_KEY_LENGTH = 128;
const MAX_PARAM_TEXT_LENGTH = 512;
const MAX_REQUEST_ID_LENGTH = 256;
const MAX_FIELDS = 64;
const MAX_PATH_SEGMENTS = 16;
const MAX_PATH_SEGMENT_LENGTH = 128;

type Fields = Record<string, unknown>;

function isObject(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null;
}

function isControl(unit: number): boolean {
  return unit < 32 || unit === 127;
}

function freeOfControls(text: string): boolean {
  for (let i = 0; i < text.length; i++) if (isControl(text.charCodeAt(i))) return false;
  return true;
}

function isShortText(value: unknown, maxLength: number): value is string {
  return typeof value === 'string' && value.length <= maxLength && freeOfControls(value);
}

function isCode(value: unknown): boolean {
  return typeof value === 'string' && CODE_PATTERN.test(value);
}

// Line breaks and tabs are allowed in a message; other control characters are not.
function isMessage(value: unknown): boolean {
  if (typeof value !== 'string' || value.trim() === '' || value.length > MAX_MESSAGE_LENGTH) {
    return false;
  }
  for (let i = 0; i < value.length; i++) {
    const unit = value.charCodeAt(i);
    if (isControl(unit) && unit !== 10 && unit !== 13 && unit !== 9) return false;
  }
  return true;
}

function isParamValue(value: unknown): boolean {
  if (value === null || typeof value === 'boolean') return true;
  if (typeof value === 'number') {
    return Number.isFinite(value) && Math.abs(value) <= Number.MAX_SAFE_INTEGER;
  }
  return isShortText(value, MAX_PARAM_TEXT_LENGTH);
}

function isParamMap(value: unknown): boolean {
  if (!isObject(value) || Array.isArray(value)) return false;
  const entries = Object.entries(value);
  return (
    entries.length <= MAX_PARAMS &&
    entries.every(([key, entry]) => key !== '' && isShortText(key, MAX_PARAM_KEY_LENGTH) && isParamValue(entry))
  );
}

function isPathSegment(value: unknown): boolean {
  if (typeof value === 'number') return Number.isSafeInteger(value);
  return value !== '' && isShortText(value, MAX_PATH_SEGMENT_LENGTH);
}

function isFieldError(value: unknown): boolean {
  return (
    isObject(value) &&
    Array.isArray(value.path) &&
    value.path.length <= MAX_PATH_SEGMENTS &&
    value.path.every(isPathSegment) &&
    isCode(value.code) &&
    (!Object.hasOwn(value, 'message') || isMessage(value.message)) &&
    (!Object.hasOwn(value, 'params') || isParamMap(value.params))
  );
}

/** Whether a rejection value is a well-formed `CommandError` of the native side. */
export function isCommandErrorShape(value: unknown): boolean {
  if (!isObject(value)) return false;
  const { status } = value;
  return (
    typeof status === 'number' &&
    Number.isInteger(status) &&
    status >= 0 &&
    status <= 599 &&
    isCode(value.code) &&
    isMessage(value.message) &&
    (!Object.hasOwn(value, 'params') || isParamMap(value.params)) &&
    (!Object.hasOwn(value, 'requestId') ||
      (value.requestId !== '' && isShortText(value.requestId, MAX_REQUEST_ID_LENGTH))) &&
    (!Object.hasOwn(value, 'fields') ||
      (Array.isArray(value.fields) && value.fields.length <= MAX_FIELDS && value.fields.every(isFieldError)))
  );
}

/** Turns any rejection value into an `ApiError`. */
export function toApiError(value: unknown): ApiError {
  if (value instanceof ApiError) return value;
  if (isCommandErrorShape(value)) {
    const error = value as Fields;
    const body: ApiErrorBody = {
      code: error.code as string,
      message: error.message as string,
      fields: (error.fields as FieldError[] | undefined) ?? [],
    };
    if (error.params !== undefined) body.params = error.params as ErrorParams;
    if (error.requestId !== undefined) body.request_id = error.requestId as string;
    return new ApiError(error.status as number, body);
  }
  let message = GENERIC_ERROR_MESSAGE;
  if (value instanceof Error && value.message.trim() !== '') message = value.message;
  else if (typeof value === 'string' && value.trim() !== '') message = value;
  return new ApiError(0, { code: 'network_error', message });
}

/** Calls an account command; every rejection arrives as an `ApiError`. */
export async function invokeAuthCommand<K extends AuthCommandName>(
  name: K,
  ...args: ArgsOf<K>
): Promise<Commands[K]['result']> {
  try {
    return await invokeCommand(name, ...args);
  } catch (error) {
    throw toApiError(error);
  }
}
