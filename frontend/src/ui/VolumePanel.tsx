// A volume in the action panel: where its translation stands, the run's
// choices and output, Translate / Resume, and the run's card with a row for
// each page it has touched; the volumes of a folder, queued together.
import { useEffect, useState } from 'preact/hooks';
import { state, treeIndex, enqueueJob, jobs, jobOrder, dispatch } from '../store';
import { prefs, setPref } from '../prefs';
import { ACTIVE_STATES, type ItemRow, type Job } from '../jobs';
import type { VolumeOutputFormat } from '../protocol';
import { baseName, isBook, isVolumeName, volumeOutputPath } from '../paths';
import { latestJob } from '../manga';
import {
  VOLUME_FORMAT_LABEL,
  VOLUME_OUTPUTS,
  isLive,
  volumeBadgeText,
  volumeNext,
  volumeOutputOf,
  volumePageBadge,
  volumeStandText,
} from '../volumes';
import type { Failure } from '../hints';
import { ErrorText, Notice, PathLink, Spinner, useId } from './common';
import { JobCard } from './JobView';
import { openFile } from './commands';
import { PageOptionsForm, pageOptions } from './MangaPanel';
import { VOLUME_PREFIX, rebuildVolume, refreshVolumeStatus, useVolumeListing, volumeStatusErrors } from './volumeData';
import { ProofreadSection } from './Proofread';

export { VOLUME_PREFIX };

export function openVolume(path: string): void {
  if (isBook(path)) dispatch({ kind: 'open_tab', path: VOLUME_PREFIX + path });
  else openFile(path);
}

// Why a volume cannot be started now, or null. The server queues volumes
// behind each other, so a running one is no reason.
export function volumeBlocked(): string | null {
  const m = state.value.manga;
  if (!m) return 'Manga module state unknown (not connected?)';
  if (m.state !== 'ready' && m.state !== 'running') return 'Load the manga module first (Manga tab)';
  return null;
}

export function startVolume(path: string): string {
  return enqueueJob('volume', path, { manga: pageOptions({ volumeFormat: volumeOutputOf(prefs.value.volumeFormat) }) });
}

// The file's modification time: a changed volume is listed again.
export function useFileVersion(path: string): string {
  const node = treeIndex.value?.byPath.get(path);
  return node?.type === 'file' ? node.modified : '';
}

export function VolumeOutputChoice({ path }: { path?: string }) {
  const id = useId('volume-output');
  const chosen = volumeOutputOf(prefs.value.volumeFormat);
  return (
    <fieldset class="output-choice">
      <legend>Output</legend>
      {VOLUME_OUTPUTS.map((o) => (
        <label class="toggle" key={o.value}>
          <input
            type="radio"
            name={id}
            checked={chosen === o.value}
            onChange={() => setPref('volumeFormat', o.value)}
          />{' '}
          {o.label} (<code>{baseName(volumeOutputPath(path ?? 'files/<volume>.cbz', o.value))}</code>)
        </label>
      ))}
    </fieldset>
  );
}

function RebuildResult({ result }: { result: { output: string } | { failure: Failure } }) {
  if ('failure' in result) return <ErrorText {...result.failure} />;
  return (
    <Notice tone="ok">
      Output written again: <PathLink path={result.output} onOpen={openFile} />
    </Notice>
  );
}

// Writes the volume's output again from its finished pages, and tells how it went.
export function useRebuild(path: string) {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ output: string } | { failure: Failure } | null>(null);
  const run = async (format?: VolumeOutputFormat) => {
    setBusy(true);
    setResult(null);
    try {
      setResult(await rebuildVolume(path, format));
    } finally {
      setBusy(false);
    }
  };
  return { busy, result, run, shown: result ? <RebuildResult result={result} /> : null };
}

const WRITE_AS: Record<VolumeOutputFormat, string> = { cbz: 'as CBZ', pdf: 'as PDF', folder: 'as a folder' };

export function VolumePanel({ path, asBook = false }: { path: string; asBook?: boolean }) {
  void jobs.value;
  const version = useFileVersion(path);
  const { listing, failure } = useVolumeListing(path, version);
  const status = state.value.volumeStatus[path];
  const statusFailure = volumeStatusErrors.value[path];
  const job = latestJob(jobs.value, jobOrder.value, 'volume', path);
  const live = isLive(job);
  const rebuild = useRebuild(path);
  const blocked = volumeBlocked();
  const format = volumeOutputOf(prefs.value.volumeFormat);
  // The kept status, once the volume is known to be one, and again after a run.
  const ended = job && !live ? `${job.id}:${job.state}` : '';
  useEffect(() => {
    if (listing) refreshVolumeStatus(path);
  }, [path, !!listing, version, ended]);

  // A novel is no comic: its book card is all the panel needs.
  if (asBook && failure) {
    return <p class="muted volume-not-comic">Not read as comic pages: {failure.text}</p>;
  }
  const next = volumeNext(status);
  return (
    <section class="panel-section volume-panel" aria-label={`Actions for volume ${baseName(path)}`}>
      <h3>{asBook ? 'Comic pages' : 'Comic volume'}</h3>
      {!asBook ? <p class="path">{path}</p> : null}
      {failure ? <ErrorText {...failure} /> : null}
      {!listing && !failure ? (
        <p class="muted">
          <Spinner /> Reading the volume…
        </p>
      ) : null}
      {listing ? (
        <>
          <p data-testid="volume-summary">
            {VOLUME_FORMAT_LABEL[listing.format]} · {listing.pages.length}{' '}
            {listing.pages.length === 1 ? 'page' : 'pages'}
            {status ? ` · ${volumeStandText(status)}` : ''}
          </p>
          {statusFailure ? <ErrorText {...statusFailure} /> : null}
          {status?.outputs.length ? (
            <p>
              {status.outputs.length === 1 ? 'Output: ' : 'Outputs: '}
              {status.outputs.map((o, i) => (
                <span key={o}>
                  {i > 0 ? ', ' : ''}
                  <PathLink path={o} onOpen={openFile} />
                </span>
              ))}
            </p>
          ) : null}
          <PageOptionsForm folder />
          <VolumeOutputChoice path={path} />
          <div class="actions">
            {next.kind === 'rebuild' ? (
              <button
                type="button"
                class="primary"
                disabled={rebuild.busy || live}
                onClick={() => void rebuild.run(format)}
              >
                {rebuild.busy ? <Spinner /> : null} Write the output {WRITE_AS[format]}
              </button>
            ) : (
              <button
                type="button"
                class="primary"
                disabled={!!blocked || live}
                title={blocked ?? undefined}
                onClick={() => startVolume(path)}
              >
                {next.kind === 'resume' ? `Resume (${next.completed} of ${next.total} pages done)` : 'Translate volume'}
                {blocked ? ` (${blocked.toLowerCase()})` : ''}
              </button>
            )}
            <button type="button" onClick={() => openVolume(path)}>
              Open pages
            </button>
          </div>
          {next.kind === 'resume' && !live ? (
            <p class="help">Resuming keeps the {next.completed} finished pages; the choices above apply to the rest.</p>
          ) : null}
          {next.kind === 'rebuild' ? (
            <p class="help">
              Every page is finished. Edit a page in the page view to change it, then write the output again.
            </p>
          ) : null}
          {rebuild.shown}
        </>
      ) : null}
      {job ? <VolumeJobCard job={job} /> : null}
      {listing && status?.pages.some((p) => p.status === 'translated') ? (
        <ProofreadSection path={path} kind="volume" />
      ) : null}
    </section>
  );
}

// The pages a run has touched, with their state; the page's name from the
// listing until the run reports it.
export function VolumeRunPages({ job }: { job: Job }) {
  const listing = state.value.volumes[job.target];
  const nameOf = (r: ItemRow) => r.name ?? listing?.pages[r.index ?? -1]?.name ?? '';
  if (!job.items.length) return <p class="muted">No page has been reached yet.</p>;
  return (
    <div class="volume-run-pages" role="region" aria-label={`Pages of the run on ${job.target}`} tabIndex={0}>
      <table class="items">
        <caption class="sr-only">Pages of this run</caption>
        <thead>
          <tr>
            <th scope="col">Page</th>
            <th scope="col">State</th>
          </tr>
        </thead>
        <tbody>
          {job.items.map((r) => {
            const b = volumePageBadge(undefined, r);
            return (
              <tr key={r.path} class={`item-${r.state}`}>
                <td title={nameOf(r)}>
                  {(r.index ?? 0) + 1} <span class="muted">{nameOf(r)}</span>
                </td>
                <td>
                  <span class={`badge item-${r.state}`}>{r.state === 'skipped' ? 'paused' : volumeBadgeText(b)}</span>
                  {b.kind === 'running' && r.detail ? <span class="muted"> {r.detail}</span> : null}
                  {b.kind === 'translated' && r.textBlocks ? (
                    <span class="muted">
                      {' '}
                      {r.textBlocks} text {r.textBlocks === 1 ? 'block' : 'blocks'}
                    </span>
                  ) : null}
                  {r.state === 'failed' && r.error ? (
                    <div class="item-error">{r.error} (left as in the source)</div>
                  ) : null}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

export function VolumeJobCard({ job, compact = false }: { job: Job; compact?: boolean }) {
  const listing = state.value.volumes[job.target];
  const running = job.items.find((r) => r.state === 'running');
  const active = ACTIVE_STATES.has(job.state);
  return (
    <JobCard job={job} unit="pages" cancelLabel={job.state === 'waiting' ? 'Cancel' : 'Pause'}>
      {job.resumeFrom && job.sawStart ? (
        <p class="muted" data-testid="volume-resumed">
          Resumed: {job.resumeFrom} of {job.total} pages were finished by an earlier run.
        </p>
      ) : null}
      {job.sawStart ? (
        <p class="counts" aria-live="polite">
          <span class="ok">✓ {job.succeeded} translated</span> · <span>= {job.unchanged ?? 0} without text</span> ·{' '}
          <span class="bad">✕ {job.failed} failed</span> · {job.total} in all
        </p>
      ) : null}
      {running && active ? (
        <p class="muted" data-testid="volume-current">
          Page {(running.index ?? 0) + 1} of {job.total}
          {listing?.pages[running.index ?? -1] ? ` (${listing.pages[running.index ?? -1].name})` : ''}:{' '}
          {volumeBadgeText(volumePageBadge(undefined, running))}
          {running.detail ? ` · ${running.detail}` : ''}
        </p>
      ) : null}
      {active ? (
        <p class="help">Pausing keeps the finished pages; translating the volume again goes on from there.</p>
      ) : null}
      {!compact ? <VolumeRunPages job={job} /> : null}
      {!compact ? (
        <div class="actions">
          <button type="button" onClick={() => openVolume(job.target)}>
            Open pages
          </button>
        </div>
      ) : null}
    </JobCard>
  );
}

// --- a folder's volumes ---------------------------------------------------------------

// Volumes directly in a folder, checked to be translated one after another
// (the server queues them in the order they are sent). Our own outputs are
// left unchecked.
export function VolumeFolderSection({ path }: { path: string }) {
  void jobs.value;
  const idx = treeIndex.value;
  const node = idx?.byPath.get(path);
  const volumes =
    node && node.type === 'directory'
      ? node.children.filter((c) => c.type === 'file' && isVolumeName(c.path)).map((c) => c.path)
      : [];
  const [unchecked, setUnchecked] = useState<Record<string, boolean>>({});
  const blocked = volumeBlocked();
  if (!volumes.length) return null;
  const isOutput = (p: string) => idx?.sourceByOutput.has(p) ?? false;
  const checked = (p: string) => (unchecked[p] === undefined ? !isOutput(p) : !unchecked[p]);
  const liveFor = (p: string) => isLive(latestJob(jobs.value, jobOrder.value, 'volume', p));
  // Those running or queued already are not sent again.
  const chosen = volumes.filter((v) => checked(v) && !liveFor(v));
  return (
    <section class="folder-job" aria-label="Volumes in this folder">
      <h4>Volumes</h4>
      <p class="help">
        Comic archives, PDFs and comic EPUBs here are translated one after another, with the manga page choices above.
      </p>
      <ul class="volume-list">
        {volumes.map((v) => (
          <li key={v}>
            <label class="toggle">
              <input
                type="checkbox"
                checked={checked(v)}
                onChange={(e) => setUnchecked({ ...unchecked, [v]: !(e.target as HTMLInputElement).checked })}
              />{' '}
              {baseName(v)}
              {isOutput(v) ? <span class="muted"> (a translation)</span> : null}
              {liveFor(v) ? <span class="muted"> (running or queued)</span> : null}
            </label>
          </li>
        ))}
      </ul>
      <VolumeOutputChoice />
      <div class="actions">
        <button
          type="button"
          class="primary"
          disabled={!!blocked || !chosen.length}
          title={blocked ?? undefined}
          onClick={() => chosen.forEach((v) => startVolume(v))}
        >
          Translate {chosen.length} {chosen.length === 1 ? 'volume' : 'volumes'}
          {blocked ? ` (${blocked.toLowerCase()})` : ''}
        </button>
      </div>
      {volumes.map((v) => {
        const job = latestJob(jobs.value, jobOrder.value, 'volume', v);
        return job ? <VolumeJobCard key={v} job={job} compact /> : null;
      })}
    </section>
  );
}
