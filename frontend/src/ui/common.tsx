import { Fragment, type ComponentChildren } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { hintFor, NO_ANSWER_HINT } from '../hints';
import type { ErrorCode, ServerType } from '../protocol';
import { languageOptions } from '../languages';
import { prefs, setPref } from '../prefs';
import { apertiumPairs, translator } from '../store';
import { pairLanguages } from '../apertium';
import { formatDuration, estimateRemaining, MIN_SAMPLES_FOR_ETA } from '../eta';
import type { Job } from '../jobs';
import { fractionDone } from '../jobKinds';
import { fileUrl } from '../paths';

// Preact sets numeric style values as they are, without a unit.
export function px(n: number): string {
  return `${n}px`;
}

let idCounter = 0;
export function useId(prefix: string): string {
  const [id] = useState(() => `${prefix}-${++idCounter}`);
  return id;
}

// Ticks every second while mounted, for elapsed times and estimates.
export function useNow(active = true): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!active) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [active]);
  return now;
}

// The server's text as sent, with a hint after it chosen by the reply's code
// (and the reply, where one code means two things). A request that was never
// answered says so with noAnswer. The engine, where not named, is the active one.
export function ErrorText({
  text,
  code,
  reply,
  engine,
  noAnswer,
  id,
  stage,
}: {
  text: string;
  code?: ErrorCode;
  reply?: ServerType;
  engine?: string;
  noAnswer?: boolean;
  id?: string;
  stage?: string;
}) {
  const hint = noAnswer ? NO_ANSWER_HINT : hintFor(code, reply, engine ?? translator.value?.active);
  return (
    <div class="error-text" id={id} role="alert">
      <span class="icon" aria-hidden="true">
        ⚠
      </span>
      <div>
        <div class="server-text">
          {stage ? <span class="stage">[{stage}] </span> : null}
          {text}
        </div>
        {hint ? <div class="hint">{hint}</div> : null}
      </div>
    </div>
  );
}

// Output name suffixes as code, comma separated: "<code>_a</code>, <code>_b</code>".
export function SuffixList({ suffixes }: { suffixes: readonly string[] }) {
  return (
    <>
      {suffixes.map((s, i) => (
        <Fragment key={s}>
          {i > 0 ? ', ' : null}
          <code>{s}</code>
        </Fragment>
      ))}
    </>
  );
}

export function Notice({ children, tone = 'info' }: { children: ComponentChildren; tone?: 'info' | 'warn' | 'ok' }) {
  const icon = tone === 'warn' ? '!' : tone === 'ok' ? '✓' : 'i';
  return (
    <div class={`notice ${tone}`}>
      <span class="icon" aria-hidden="true">
        {icon}
      </span>
      <div>{children}</div>
    </div>
  );
}

export function ProgressBar({
  label,
  value,
  max,
  text,
}: {
  label: string;
  value: number | null;
  max: number;
  text?: string;
}) {
  const pct = value === null || max <= 0 ? null : Math.max(0, Math.min(100, (value / max) * 100));
  return (
    <div class="progress">
      <div
        class={`bar ${pct === null ? 'indeterminate' : ''}`}
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={pct === null ? undefined : max}
        aria-valuenow={pct === null ? undefined : (value ?? undefined)}
        aria-valuetext={text}
      >
        <div class="fill" style={pct === null ? undefined : { width: `${pct}%` }} />
      </div>
      {text ? <div class="progress-text">{text}</div> : null}
    </div>
  );
}

export function JobTiming({ job, now }: { job: Job; now: number }) {
  const start = job.startedAt ?? job.sentAt;
  const end = job.endedAt ?? now;
  const elapsed = start ? formatDuration(end - start) : '–';
  let eta: string;
  if (job.endedAt) eta = '';
  else if (job.samples.length < MIN_SAMPLES_FOR_ETA) eta = 'estimating…';
  else {
    const r = estimateRemaining(job.samples, job.total, now);
    eta = r === null ? 'estimating…' : `about ${formatDuration(r)} left`;
  }
  return (
    <span class="timing">
      <span>elapsed {elapsed}</span>
      {eta ? <span> · {eta}</span> : null}
    </span>
  );
}

export function JobProgress({ job, unit, now }: { job: Job; unit: string; now: number }) {
  const frac = fractionDone(job);
  const shownCurrent = Number.isInteger(job.current) ? job.current : Math.floor(job.current);
  const text =
    frac === null
      ? job.state === 'requested' || job.state === 'queued'
        ? 'waiting for the first result…'
        : ''
      : `${shownCurrent} of ${job.total} ${unit} (${Math.round(frac * 100)} %)`;
  return (
    <div class="job-progress">
      <ProgressBar
        label={`Progress of ${job.target}`}
        value={frac === null ? null : frac * 100}
        max={100}
        text={text}
      />
      <JobTiming job={job} now={now} />
    </div>
  );
}

export const STATE_LABEL: Record<Job['state'], string> = {
  queued: 'Queued',
  requested: 'Starting',
  waiting: 'Queued',
  running: 'Running',
  cancelling: 'Cancelling',
  done: 'Done',
  failed: 'Failed',
  cancelled: 'Cancelled',
  refused: 'Refused',
  interrupted: 'Interrupted',
};
const STATE_ICON: Record<Job['state'], string> = {
  queued: '⋯',
  requested: '↗',
  waiting: '⋯',
  running: '▶',
  cancelling: '■',
  done: '✓',
  failed: '✕',
  cancelled: '–',
  refused: '⊘',
  interrupted: '↯',
};

export function StateBadge({ state }: { state: Job['state'] }) {
  return (
    <span class={`badge state-${state}`}>
      <span aria-hidden="true">{STATE_ICON[state]} </span>
      {STATE_LABEL[state]}
    </span>
  );
}

// A language picker. `lead` puts the languages of its own group first (the
// ones an engine can use here); the others keep their places.
export function LangSelect({
  label,
  role,
  value,
  onChange,
  id,
  lead,
  describedBy,
}: {
  label: string;
  role: 'source' | 'target';
  value: string;
  onChange: (code: string) => void;
  id?: string;
  lead?: { label: string; codes: ReadonlySet<string> };
  describedBy?: string;
}) {
  const own = useId('lang');
  const selId = id ?? own;
  const options = languageOptions(role, prefs.value.recentLanguages, pairLanguages(apertiumPairs.value));
  const led = lead?.codes.size ? options.filter((o) => lead.codes.has(o.code)) : [];
  const recent = options.filter((o) => o.recent && !led.includes(o));
  const rest = options.filter((o) => !o.recent && !led.includes(o));
  const known = options.some((o) => o.code === value);
  return (
    <div class="field">
      <label for={selId}>{label}</label>
      <select
        id={selId}
        value={value}
        aria-describedby={describedBy}
        onChange={(e) => {
          const code = (e.target as HTMLSelectElement).value;
          if (code !== 'auto')
            setPref('recentLanguages', [code, ...prefs.value.recentLanguages.filter((c) => c !== code)].slice(0, 6));
          onChange(code);
        }}
      >
        {!known ? <option value={value}>{value}</option> : null}
        {led.length ? (
          <optgroup label={lead!.label}>
            {led.map((o) => (
              <option key={'l' + o.code} value={o.code}>
                {o.label}
              </option>
            ))}
          </optgroup>
        ) : null}
        {recent.length ? (
          <optgroup label="Recently used">
            {recent.map((o) => (
              <option key={'r' + o.code} value={o.code}>
                {o.label}
              </option>
            ))}
          </optgroup>
        ) : null}
        <optgroup label="All languages">
          {rest.map((o) => (
            <option key={o.code} value={o.code}>
              {o.label}
            </option>
          ))}
        </optgroup>
      </select>
    </div>
  );
}

export function PathLink({ path, onOpen, label }: { path: string; onOpen: (p: string) => void; label?: string }) {
  return (
    <a
      href={fileUrl(path)}
      class="path-link"
      onClick={(e) => {
        if (e.ctrlKey || e.metaKey || e.shiftKey) return;
        e.preventDefault();
        onOpen(path);
      }}
    >
      {label ?? path}
    </a>
  );
}

export function Spinner({ label }: { label?: string }) {
  return (
    <span
      class="spinner"
      role={label ? 'status' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : 'true'}
    />
  );
}
