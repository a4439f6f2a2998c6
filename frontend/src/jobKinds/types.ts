// What one job kind knows: how it starts and cancels, what the server calls
// it, and how its messages change the state. Each kind is one module of this
// folder, listed once in index.ts.

import type { ClientMessage, ServerJobKind } from '../protocol';
import type { Job, JobKind } from '../jobs';
import type { State } from '../reducer';
import type { JobMessage } from './messages';

export interface JobKindModule {
  kind: JobKind;
  serverKind: ServerJobKind; // as list_jobs and attach_job name it
  label: string;
  // One per connection: a second request would replace the first, so later
  // ones wait in this tab.
  single: boolean;
  // The job's key is its file path (the server echoes it), not a client id.
  keyedByPath: boolean;
  // Progress counts files or pages, not lines or segments.
  folder: boolean;
  interruptedNotice: string; // while the page reconnects
  stoppedNotice: string; // once the server no longer lists it
  messages: readonly JobMessage['type'][]; // the server messages this kind reduces
  // The request that starts the job, or null when the job lacks what it needs.
  start(job: Job, state: State): { msg: ClientMessage; resumeFrom?: number } | null;
  cancel(job: Job): ClientMessage;
  beforeRetry?(job: Job): ClientMessage;
  reduce(state: State, msg: JobMessage, now: number): State;
  // A record that joins the job midway takes what its latest progress tells.
  joined(job: Job, progress: Record<string, unknown>, now: number): Job;
}
