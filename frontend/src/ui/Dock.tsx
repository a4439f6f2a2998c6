import { useState } from 'preact/hooks';
import { jobs, jobOrder, dispatch, cancelJob, retryJob, log, translator, type LogEntry } from '../store';
import { ACTIVE_STATES, formatUsage, type Job } from '../jobs';
import { KIND_LABEL, fractionDone } from '../jobKinds';
import { prefs, setPref } from '../prefs';
import { estimateRemaining, formatDuration, MIN_SAMPLES_FOR_ETA } from '../eta';
import { StateBadge, useNow, PathLink } from './common';
import { openFile, select } from './commands';
import { hintFor } from '../hints';
import { waitingText } from './JobView';
import { jobDetailExtensions } from './extensions';

export function Dock() {
  const open = prefs.value.dockOpen;
  const tab = prefs.value.dockTab;
  const order = jobOrder.value;
  const all = jobs.value;
  const running = order.filter((id) => ACTIVE_STATES.has(all[id].state)).length;
  const errors = log.value.filter((e) => e.error).length;
  return (
    <section class={`dock ${open ? 'open' : 'closed'}`} aria-label="Jobs and log">
      <div class="dock-bar">
        <div role="tablist" aria-label="Dock">
          <button
            type="button"
            role="tab"
            aria-selected={tab === 'jobs'}
            id="dock-tab-jobs"
            onClick={() => {
              setPref('dockTab', 'jobs');
              setPref('dockOpen', true);
            }}
          >
            Jobs {order.length ? `(${running} running, ${order.length} in all)` : ''}
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={tab === 'log'}
            id="dock-tab-log"
            onClick={() => {
              setPref('dockTab', 'log');
              setPref('dockOpen', true);
            }}
          >
            Log {errors ? `(${errors} errors)` : ''}
          </button>
        </div>
        <button
          type="button"
          class="icon-button"
          aria-expanded={open}
          aria-label={open ? 'Collapse the dock' : 'Expand the dock'}
          onClick={() => setPref('dockOpen', !open)}
        >
          {open ? '▾' : '▴'}
        </button>
      </div>
      {open ? (
        <div class="dock-body" role="tabpanel" aria-labelledby={`dock-tab-${tab}`}>
          {tab === 'jobs' ? <JobsList /> : <LogList />}
        </div>
      ) : null}
    </section>
  );
}

const UNIT: Record<Job['kind'], string> = {
  text: 'lines',
  'text-folder': 'files',
  book: 'segments',
  'book-folder': 'books',
  page: 'stages',
  'page-folder': 'pages',
  volume: 'pages',
};

function JobsList() {
  const order = jobOrder.value;
  const all = jobs.value;
  const anyActive = order.some((id) => ACTIVE_STATES.has(all[id].state));
  const now = useNow(anyActive);
  if (!order.length) return <p class="muted">No jobs yet in this tab.</p>;
  return (
    <div class="jobs-list">
      <div class="actions">
        <button type="button" onClick={() => dispatch({ kind: 'jobs_clear_finished' })}>
          Clear finished
        </button>
      </div>
      <table>
        <caption class="sr-only">Jobs of this tab</caption>
        <thead>
          <tr>
            <th scope="col">Kind</th>
            <th scope="col">Target</th>
            <th scope="col">State</th>
            <th scope="col">Progress</th>
            <th scope="col">Elapsed</th>
            <th scope="col">Estimate</th>
            <th scope="col">Actions</th>
          </tr>
        </thead>
        <tbody>
          {order
            .slice()
            .reverse()
            .map((id) => (
              <JobRow key={id} job={all[id]} now={now} />
            ))}
        </tbody>
      </table>
    </div>
  );
}

function JobRow({ job, now }: { job: Job; now: number }) {
  const frac = fractionDone(job);
  const start = job.startedAt ?? job.sentAt;
  const elapsed = start ? formatDuration((job.endedAt ?? now) - start) : '–';
  let eta = '';
  if (ACTIVE_STATES.has(job.state) && job.state !== 'waiting') {
    const r = job.samples.length >= MIN_SAMPLES_FOR_ETA ? estimateRemaining(job.samples, job.total, now) : null;
    eta = r === null ? 'estimating…' : formatDuration(r);
  }
  const active = ACTIVE_STATES.has(job.state) || job.state === 'queued';
  const [open, setOpen] = useState(false);
  const more = jobDetailExtensions.map((f) => f(job)).find(Boolean);
  const detail = job.error ?? job.notice ?? (job.state === 'waiting' ? waitingText(job) : undefined);
  const row = (
    <tr class={`job-row state-${job.state}`}>
      <td>{KIND_LABEL[job.kind]}</td>
      <td class="target">
        <button
          type="button"
          class="link"
          onClick={() => (job.inline ? dispatch({ kind: 'open_tab', path: `inline:${job.id}` }) : select(job.target))}
          title={job.target}
        >
          {job.inline ?? job.target}
        </button>
        {job.elsewhere && !detail ? (
          <div class="row-note">Joined: started in another tab or before this page was reloaded.</div>
        ) : null}
        {detail ? (
          <div class={job.error ? 'row-error' : 'row-note'}>
            {detail}
            {job.error ? (
              <span class="hint"> — {hintFor(job.errorCode, job.errorReply, translator.value?.active)}</span>
            ) : null}
          </div>
        ) : null}
        {job.usage ? <div class="row-note job-usage">{formatUsage(job.usage)}</div> : null}
      </td>
      <td>
        <StateBadge state={job.state} />
      </td>
      <td>
        {frac === null ? (
          '–'
        ) : (
          <span
            role="progressbar"
            aria-label={`Progress of ${job.target}`}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(frac * 100)}
            class="mini-bar"
          >
            <span class="fill" style={{ width: `${frac * 100}%` }} />
            <span class="mini-text">
              {Math.floor(job.current)}/{job.total} {UNIT[job.kind]}
            </span>
          </span>
        )}
      </td>
      <td>{elapsed}</td>
      <td>{eta}</td>
      <td>
        <div class="row-actions">
          {active ? (
            <button
              type="button"
              disabled={job.state === 'cancelling'}
              onClick={() => cancelJob(job.id)}
              aria-label={`Cancel ${job.target}`}
            >
              Cancel
            </button>
          ) : null}
          {job.outputPath && job.state === 'done' ? (
            <PathLink path={job.outputPath} onOpen={openFile} label="Open output" />
          ) : null}
          {!active && job.state !== 'done' ? (
            <button type="button" onClick={() => retryJob(job.id)} aria-label={`Retry ${job.target}`}>
              Retry
            </button>
          ) : null}
          {more ? (
            <button
              type="button"
              aria-expanded={open}
              aria-controls={`job-more-${job.id}`}
              aria-label={`${more.label} of ${job.target}`}
              onClick={() => setOpen(!open)}
            >
              {more.label}
            </button>
          ) : null}
        </div>
      </td>
    </tr>
  );
  if (!more) return row;
  return (
    <>
      {row}
      <tr class="job-more" id={`job-more-${job.id}`} hidden={!open}>
        <td colSpan={7}>{open ? more.render() : null}</td>
      </tr>
    </>
  );
}

function LogList() {
  const [errorsOnly, setErrorsOnly] = useState(false);
  const [copied, setCopied] = useState(false);
  const entries = log.value;
  // Newest first, so the latest events are in view.
  const shown = (errorsOnly ? entries.filter((e) => e.error) : entries).slice(-500).reverse();
  return (
    <div class="log">
      <div class="actions">
        <label>
          <input
            type="checkbox"
            checked={errorsOnly}
            onChange={(e) => setErrorsOnly((e.target as HTMLInputElement).checked)}
          />{' '}
          Errors only
        </label>
        <button
          type="button"
          onClick={() => {
            navigator.clipboard?.writeText(entries.map(formatEntry).join('\n')).then(
              () => setCopied(true),
              () => setCopied(false),
            );
            setTimeout(() => setCopied(false), 1500);
          }}
        >
          {copied ? 'Copied' : 'Copy log'}
        </button>
        <span class="muted">The server's own log is in the terminal where Pagewright runs.</span>
      </div>
      <ol class="log-list" aria-label="Protocol log">
        {shown.map((e, i) => (
          <li key={i} class={e.error ? 'error' : ''}>
            {formatEntry(e)}
          </li>
        ))}
      </ol>
    </div>
  );
}

export function formatEntry(e: LogEntry): string {
  const t = new Date(e.at).toISOString().slice(11, 23);
  const arrow = e.dir === 'sent' ? '→' : e.dir === 'received' ? '←' : '•';
  return `${t} ${arrow} ${e.type} ${e.text}`;
}
