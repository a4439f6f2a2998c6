// A folder's pages in the action panel: the run's choices, its start and its
// progress card.
import { useState } from 'preact/hooks';
import { treeIndex, enqueueJob, jobs, jobOrder } from '../store';
import { prefs, setPref } from '../prefs';
import { ACTIVE_STATES, type Job } from '../jobs';
import { baseName, EARLIER_PAGE_SUFFIXES, isPageResultName, pageResultName, SUFFIX_TRANSLATED } from '../paths';
import { latestJob, isFolderPage, pageBadge, badgeText } from '../manga';
import { Notice, PathLink, SuffixList, useId } from './common';
import { JobCard } from './JobView';
import { openFile } from './commands';
import { SkipExistingChoice } from './OutputChoices';
import { PageOptionsForm, mangaBlocked, openGallery, pageOptions, startMangaFolder } from './MangaPanel';

export function MangaFolderSection({ path }: { path: string }) {
  void jobs.value;
  const idx = treeIndex.value;
  const node = idx?.byPath.get(path);
  // Our own results are never taken as pages.
  const all =
    node && node.type === 'directory'
      ? node.children.filter((c) => c.type === 'file' && isFolderPage(c.path)).map((c) => c.path)
      : [];
  const pages = all.filter((p) => !isPageResultName(p));
  const earlier = all.length - pages.length;
  const p = prefs.value;
  const [toFolder, setToFolder] = useState(!!p.mangaOutputFolder);
  const [outFolder, setOutFolder] = useState(p.mangaOutputFolder || `${path}/translated`);
  const job = latestJob(jobs.value, jobOrder.value, 'page-folder', path);
  const blocked = mangaBlocked();
  const outId = useId('manga-out');
  const folders = idx ? [...idx.byPath.values()].filter((n) => n.type === 'directory').map((n) => n.path) : [];
  return (
    <section class="folder-job" aria-label="Manga pages in this folder">
      <h4>Manga pages</h4>
      <p>
        {pages.length} {pages.length === 1 ? 'page' : 'pages'} (.png .jpg .jpeg .webp) directly in this folder.
      </p>
      {earlier ? (
        <Notice>
          {earlier} more {earlier === 1 ? 'image is a result' : 'images are results'} of earlier runs (
          <SuffixList suffixes={EARLIER_PAGE_SUFFIXES} />) and {earlier === 1 ? 'is' : 'are'} left out.
        </Notice>
      ) : null}
      <PageOptionsForm folder />
      <fieldset class="output-choice">
        <legend>Results</legend>
        <label class="toggle">
          <input
            type="radio"
            name={`${outId}-where`}
            checked={!toFolder}
            onChange={() => {
              setToFolder(false);
              setPref('mangaOutputFolder', '');
            }}
          />{' '}
          Beside the pages (<code>{`<page>${SUFFIX_TRANSLATED}`}</code>)
        </label>
        <label class="toggle">
          <input
            type="radio"
            name={`${outId}-where`}
            checked={toFolder}
            onChange={() => {
              setToFolder(true);
              setPref('mangaOutputFolder', outFolder);
            }}
          />{' '}
          Into a folder, keeping the page names
        </label>
        {toFolder ? (
          <div class="field">
            <label for={outId}>Output folder (created if missing)</label>
            <input
              id={outId}
              type="text"
              list={`${outId}-list`}
              value={outFolder}
              onInput={(e) => {
                const v = (e.target as HTMLInputElement).value;
                setOutFolder(v);
                setPref('mangaOutputFolder', v);
              }}
            />
            <datalist id={`${outId}-list`}>
              {folders.slice(0, 200).map((f) => (
                <option key={f} value={f} />
              ))}
            </datalist>
          </div>
        ) : null}
      </fieldset>
      <SkipExistingChoice kind="page-folder" />
      <div class="actions">
        <button
          type="button"
          class="primary"
          disabled={!!blocked || !pages.length || (toFolder && !outFolder.trim())}
          title={blocked ?? undefined}
          onClick={() => startMangaFolder(path, toFolder ? outFolder.trim() : '')}
        >
          {blocked ? `Translate manga pages (${blocked.toLowerCase()})` : 'Translate manga pages'}
        </button>
        <button type="button" onClick={() => openGallery(path)}>
          Open gallery
        </button>
      </div>
      {job ? <MangaFolderJobCard job={job} /> : null}
    </section>
  );
}

export function MangaFolderJobCard({ job, compact = false }: { job: Job; compact?: boolean }) {
  const failed = job.items.filter((r) => r.state === 'failed');
  if (compact) {
    return (
      <JobCard job={job} unit="pages">
        {job.sawStart ? (
          <p class="counts">
            <span class="ok">✓ {job.succeeded} succeeded</span> · <span class="bad">✕ {job.failed} failed</span> ·{' '}
            {job.total} in all
          </p>
        ) : null}
      </JobCard>
    );
  }
  return (
    <JobCard job={job} unit="pages">
      {job.sawStart ? (
        <p class="counts" aria-live="polite">
          <span class="ok">✓ {job.succeeded} succeeded</span> · <span class="bad">✕ {job.failed} failed</span> ·{' '}
          {job.total} in all
          {ACTIVE_STATES.has(job.state) && job.itemIndex >= 0 ? ` · page ${job.itemIndex + 1} of ${job.total}` : ''}
        </p>
      ) : null}
      {job.items.length ? (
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
              const b = pageBadge(r);
              return (
                <tr key={r.path} class={`item-${r.state}`}>
                  <td title={r.path}>{baseName(r.path)}</td>
                  <td>
                    <span class={`badge item-${r.state}`}>{badgeText(b)}</span>
                    {b.kind === 'running' && r.detail ? <span class="muted"> {r.detail}</span> : null}
                    {r.state === 'done' && r.output ? (
                      <>
                        {' '}
                        <PathLink path={r.output} label={baseName(r.output)} onOpen={openFile} />
                      </>
                    ) : null}
                    {r.state === 'failed' && r.error ? <div class="item-error">{r.error}</div> : null}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : null}
      {!ACTIVE_STATES.has(job.state) && failed.length ? (
        <div class="actions">
          <button
            type="button"
            onClick={() => failed.forEach((r) => enqueueJob('page', r.path, { manga: pageOptions({ persist: true }) }))}
          >
            Retry failed pages
          </button>
          <span class="help">
            Runs them one by one as single pages, saved as <code>{pageResultName('<page>')}</code> beside each (not{' '}
            <code>{SUFFIX_TRANSLATED}</code>).
          </span>
        </div>
      ) : null}
      <div class="actions">
        <button type="button" onClick={() => openGallery(job.target)}>
          Browse results in the gallery
        </button>
      </div>
    </JobCard>
  );
}
