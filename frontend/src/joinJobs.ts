// The server's running jobs after a reload or a lost connection: taking them
// up as job records of this tab, and joining them with attach_job.

import type { JobAttachedMsg, JobsListMsg, RunningJob } from './protocol';
import { newJob, type Job } from './jobs';
import type { State } from './reducer';
import { jobKind, kindOfServer } from './jobKinds';
import { findByKey, findLive, str, updateJob } from './jobKinds/shared';

// A start time as the server gives it: seconds or milliseconds since the epoch, or a date text.
export function startTime(v: string | number, fallback: number): number {
  if (typeof v === 'number' && Number.isFinite(v) && v > 0) return v < 1e11 ? v * 1000 : v;
  const t = typeof v === 'string' ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? t : fallback;
}

// The job's latest progress, completed by the entry's own counts where the
// progress message lacks them.
function reportedProgress(r: RunningJob): Record<string, unknown> {
  const p: Record<string, unknown> = { ...(r.progress ?? {}) };
  if (p.current === undefined && r.current != null) p.current = r.current;
  if (p.total === undefined && r.total != null) p.total = r.total;
  if (p.stage === undefined && r.stage != null) p.stage = r.stage;
  return p;
}

// The file or folder a joined job works on: the entry names it; an older
// server told it only through the progress.
function reportedTarget(r: RunningJob, keyedByPath: boolean, p: Record<string, unknown>): string {
  if (keyedByPath) return r.key;
  return str(r.path) ?? str(p.file_path) ?? str(p.folder_path) ?? r.key;
}

// The server's running jobs: jobs this tab lost track of are taken up again,
// jobs of other tabs or of the page before a reload are added, and both are
// marked for joining; interrupted jobs that are gone for good say so.
export function takeJobsList(state: State, msg: JobsListMsg, now: number): State {
  let s = state;
  const listed = new Set<string>();
  for (const r of msg.jobs) {
    const kind = kindOfServer(r.kind);
    if (!kind) continue;
    listed.add(`${kind.kind}\n${r.key}`);
    if (findLive(s, kind.kind, r.key)) continue; // already followed by this tab
    const attach = r.owned ? 'yes' : 'pending';
    const progress = reportedProgress(r);
    const lost = findByKey(s, kind.kind, r.key);
    if (lost && lost.state === 'interrupted') {
      s = updateJob(s, lost.id, (j) =>
        kind.joined({ ...j, state: 'running', endedAt: undefined, notice: undefined, attach }, progress, now),
      );
      continue;
    }
    const base = newJob({
      id: `server-${r.kind}-${r.key}-${now}`,
      kind: kind.kind,
      key: r.key,
      target: reportedTarget(r, kind.keyedByPath, progress),
      state: 'requested',
      now,
    });
    const started = startTime(r.started_at, now);
    const job = kind.joined({ ...base, attach, elsewhere: true, sentAt: started, startedAt: started }, progress, now);
    s = { ...s, jobs: { ...s.jobs, [job.id]: job }, jobOrder: [...s.jobOrder, job.id] };
  }
  for (const id of s.jobOrder) {
    const j = s.jobs[id];
    const stopped = jobKind(j.kind).stoppedNotice;
    if (j.state !== 'interrupted' || listed.has(`${j.kind}\n${j.key}`) || j.notice === stopped) continue;
    s = updateJob(s, id, (j) => ({ ...j, notice: stopped }));
  }
  return s;
}

export function takeAttached(state: State, msg: JobAttachedMsg, now: number): State {
  const kind = kindOfServer(msg.kind);
  const j = kind ? findLive(state, kind.kind, msg.key) : undefined;
  if (!kind || !j || j.attach === 'yes') return state;
  if (msg.success) return updateJob(state, j.id, (j) => ({ ...j, attach: 'yes' }));
  // It ended between the list and the request: its output, if any, is in the tree.
  if (j.elsewhere) {
    const { [j.id]: _gone, ...jobs } = state.jobs;
    return { ...state, jobs, jobOrder: state.jobOrder.filter((id) => id !== j.id) };
  }
  return updateJob(state, j.id, (j) => ({
    ...j,
    state: 'interrupted',
    endedAt: now,
    attach: undefined,
    notice: kind.stoppedNotice,
  }));
}

// Jobs waiting for this tab to send attach_job.
export function jobsToAttach(state: State): Job[] {
  return state.jobOrder.map((id) => state.jobs[id]).filter((j) => j.attach === 'pending');
}
