import { ACTIVE_STATES, formatUsage, type Job } from '../jobs';
import { KIND_LABEL } from '../jobKinds';
import { cancelJob, retryJob, send } from '../store';
import { htmlLang } from '../languages';
import { translator } from '../store';
import { ErrorText, JobProgress, Notice, PathLink, StateBadge, useNow } from './common';
import { openFile } from './commands';

// The common part of every job card: state, progress with timing, the
// server's text, and Cancel / Retry.
export function JobCard({
  job,
  unit,
  children,
  readOnly = false,
  cancelLabel = 'Cancel',
}: {
  job: Job;
  unit: string;
  children?: preact.ComponentChildren;
  readOnly?: boolean;
  cancelLabel?: string; // what Cancel does for this job ("Pause")
}) {
  const now = useNow(ACTIVE_STATES.has(job.state));
  const active = ACTIVE_STATES.has(job.state) || job.state === 'queued';
  return (
    <div
      class={`job-card state-${job.state}`}
      aria-label={`${KIND_LABEL[job.kind]} ${readOnly ? 'progress' : 'job'} for ${job.target}`}
      role="group"
    >
      <div class="job-head">
        <StateBadge state={job.state} />
        <span class="job-target" title={job.target}>
          {job.target}
        </span>
        {active && !readOnly ? (
          <button
            type="button"
            onClick={() => cancelJob(job.id)}
            disabled={job.state === 'cancelling'}
            aria-label={`${cancelLabel} ${KIND_LABEL[job.kind].toLowerCase()} job for ${job.target}`}
          >
            {job.state === 'cancelling' ? 'Cancelling…' : cancelLabel}
          </button>
        ) : null}
        {!readOnly && (job.state === 'failed' || job.state === 'interrupted' || job.state === 'refused') ? (
          <button type="button" onClick={() => retryJob(job.id)} aria-label={`Retry ${job.target}`}>
            Retry
          </button>
        ) : null}
      </div>
      {job.state === 'queued' ? (
        <p class="muted">Waiting for the running job of this kind to finish; it starts by itself.</p>
      ) : null}
      {job.state === 'waiting' ? <p class="muted">{waitingText(job)}</p> : null}
      {job.state !== 'queued' && job.state !== 'waiting' && job.state !== 'refused' ? (
        <JobProgress job={job} unit={unit} now={now} />
      ) : null}
      {job.stalled && job.state === 'requested' ? (
        <div class="stalled">
          <ErrorText text="No answer from the server" noAnswer />
          {/* A folder run can be asked for again under a new id; a single file
              has no start message, so a slow first line is no reason to retry. */}
          {!readOnly && (job.kind === 'text-folder' || job.kind === 'book-folder' || job.kind === 'page-folder') ? (
            <button
              type="button"
              onClick={() => {
                cancelJob(job.id);
                retryJob(job.id);
              }}
            >
              Retry
            </button>
          ) : null}
        </div>
      ) : null}
      {job.state === 'cancelled' ? <Notice>{job.notice ?? 'Cancelled.'}</Notice> : null}
      {job.state === 'interrupted' ? <Notice tone="warn">{job.notice}</Notice> : null}
      {job.state === 'interrupted' && job.kind === 'page-folder' && !readOnly ? (
        // The batch outlives the connection; its id still reaches it.
        <button type="button" onClick={() => send({ type: 'cancel_manga_folder', job_id: job.key })}>
          Cancel on the server
        </button>
      ) : null}
      {(job.state === 'failed' || job.state === 'refused') && job.error ? (
        <ErrorText text={job.error} code={job.errorCode} reply={job.errorReply} stage={job.errorStage} />
      ) : null}
      {job.notice && (job.state === 'running' || job.state === 'done') ? <Notice>{job.notice}</Notice> : null}
      {job.outputPath && job.state === 'done' ? (
        <p>
          Output: <PathLink path={job.outputPath} onOpen={openFile} />
        </p>
      ) : null}
      {job.usage ? <p class="job-usage muted">Engine use: {formatUsage(job.usage)}</p> : null}
      {children}
    </div>
  );
}

// A job queued on the server, with its place when the server told it.
export function waitingText(job: Job): string {
  const p = job.queuePosition;
  const where = p === undefined ? '' : p <= 1 ? ': next to run' : `: position ${p} (1 runs next)`;
  return `Queued on the server behind another job${where}. It starts by itself.`;
}

export function LastPair({ job, what }: { job: Job; what: string }) {
  const last = job.feed[job.feed.length - 1];
  const tr = translator.value;
  if (!last) return null;
  return (
    <div class="last-pair" aria-label={`Last ${what} and its translation`}>
      <div dir="auto" lang={htmlLang(tr?.source ?? '')}>
        {last.original}
      </div>
      <div class="arrow" aria-hidden="true">
        →
      </div>
      <div dir="auto" lang={htmlLang(tr?.target ?? '')}>
        {last.translation}
      </div>
    </div>
  );
}
