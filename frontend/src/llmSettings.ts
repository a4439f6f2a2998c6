// The LLM-service form: its fields as typed (or as stored), checked and
// turned into the configure_litellm request.

import type { ConfigureLitellmMsg, ContextMode, ContextSettings } from './protocol';

// What the server uses while nothing is stored.
export const CONTEXT_DEFAULTS: ContextSettings = {
  context_mode: 'page',
  context_pages: 2,
  context_tokens: 1500,
  chunk_segments: 20,
};

export type CountMember = 'context_pages' | 'context_tokens' | 'chunk_segments';
export const COUNT_MEMBERS: readonly CountMember[] = ['context_pages', 'context_tokens', 'chunk_segments'];

// The server refuses larger counts.
export const MOST_COUNT = 1_000_000;

export interface LitellmFields {
  model: string;
  apiKey: string;
  apiBase: string;
  // Absent: the field holds nothing and the server keeps what it has.
  mode?: ContextMode;
  counts: Partial<Record<CountMember, string>>;
}

// A whole number from 1 to MOST_COUNT, as typed; null for anything else.
export function parseCount(text: string): number | null {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 1 && n <= MOST_COUNT ? n : null;
}

// The request the form sends, or null with the count fields that keep it from going.
export function litellmRequest(f: LitellmFields): { msg: ConfigureLitellmMsg | null; invalid: CountMember[] } {
  const msg: ConfigureLitellmMsg = {
    type: 'configure_litellm',
    model: f.model.trim(),
    api_key: f.apiKey,
    api_base: f.apiBase.trim(),
  };
  if (f.mode) msg.context_mode = f.mode;
  const invalid: CountMember[] = [];
  for (const m of COUNT_MEMBERS) {
    const text = f.counts[m];
    if (text === undefined) continue;
    const n = parseCount(text);
    if (n === null) invalid.push(m);
    else msg[m] = n;
  }
  return { msg: invalid.length ? null : msg, invalid };
}
