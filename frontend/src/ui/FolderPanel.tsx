import { state, treeIndex, activeJobFor } from '../store';
import { filesUnder } from '../tree';
import { isEarlierOutput, baseName, bookOutputPath, textOutputPath, EARLIER_TEXT_SUFFIXES } from '../paths';
import { prefs } from '../prefs';
import { ACTIVE_STATES, type Job, type ItemRow } from '../jobs';
import { JobCard } from './JobView';
import { Notice, PathLink, ProgressBar, SuffixList } from './common';
import { openFile, startFolder } from './commands';
import { BookFormatChoice, SkipExistingChoice, TextModeChoice } from './OutputChoices';

export function FolderPanel({ path }: { path: string }) {
  return (
    <div class="panel-section">
      <h3>Folder</h3>
      <p class="path">{path}</p>
      <FolderJobSection path={path} kind="text-folder" />
      <FolderJobSection path={path} kind="book-folder" />
    </div>
  );
}

function FolderJobSection({ path, kind }: { path: string; kind: 'text-folder' | 'book-folder' }) {
  void state.value.jobs;
  const idx = treeIndex.value;
  const ext = kind === 'text-folder' ? 'txt' : 'epub';
  // Our own outputs are never taken as sources.
  const all = idx ? filesUnder(idx, path, ext) : [];
  const files = all.filter((f) => !isEarlierOutput(f));
  const earlier = all.length - files.length;
  const p = prefs.value;
  const example =
    kind === 'text-folder'
      ? textOutputPath('<name>.txt', p.textMode, true)
      : bookOutputPath('<book>.epub', p.bookFormat, true);
  const job = activeJobFor(kind, path);
  const busy = job && (ACTIVE_STATES.has(job.state) || job.state === 'queued');
  const noun = kind === 'text-folder' ? 'text files' : 'books';
  return (
    <section
      class="folder-job"
      aria-label={kind === 'text-folder' ? 'Text files in this folder' : 'Books in this folder'}
    >
      <h4>{kind === 'text-folder' ? 'Text files (.txt)' : 'EPUB books'}</h4>
      <p>
        {files.length} {files.length === 1 ? noun.slice(0, -1) : noun} in this folder and below.
      </p>
      {earlier ? (
        <Notice>
          {earlier} more {earlier === 1 ? 'file is an output' : 'files are outputs'} of earlier runs (
          <SuffixList suffixes={EARLIER_TEXT_SUFFIXES} />) and {earlier === 1 ? 'is' : 'are'} left out.
        </Notice>
      ) : null}
      {kind === 'book-folder' ? <BookFormatChoice /> : <TextModeChoice />}
      <SkipExistingChoice kind={kind} />
      {kind === 'book-folder' ? (
        <p class="help">
          Folder runs do not resume; outputs are <code>{example}</code>, separate from single-book outputs.
        </p>
      ) : (
        <p class="help">
          Outputs are written beside each file as <code>{example}</code>.
        </p>
      )}
      <div class="actions">
        <button type="button" class="primary" disabled={!!busy} onClick={() => startFolder(kind, path)}>
          {kind === 'text-folder' ? 'Translate all texts' : 'Translate all books'}
        </button>
      </div>
      {job ? <FolderJobCard job={job} /> : null}
    </section>
  );
}

const ITEM_LABEL: Record<ItemRow['state'], string> = {
  queued: 'queued',
  running: 'running',
  done: 'done',
  failed: 'failed',
  skipped: 'skipped',
};
const ITEM_ICON: Record<ItemRow['state'], string> = { queued: '⋯', running: '▶', done: '✓', failed: '✕', skipped: '–' };

export function FolderJobCard({ job }: { job: Job }) {
  const unit = job.kind === 'book-folder' ? 'books' : 'files';
  return (
    <JobCard job={job} unit={unit}>
      {job.sawStart ? (
        <p class="counts" aria-live="polite">
          <span class="ok">✓ {job.succeeded} succeeded</span> · <span class="bad">✕ {job.failed} failed</span> ·{' '}
          {job.total} in all
        </p>
      ) : null}
      {job.items.length ? (
        <table class="items">
          <caption class="sr-only">Files of this run</caption>
          <thead>
            <tr>
              <th scope="col">File</th>
              <th scope="col">State</th>
            </tr>
          </thead>
          <tbody>
            {job.items.map((r) => (
              <tr key={r.path} class={`item-${r.state}`}>
                <td title={r.path}>{baseName(r.path)}</td>
                <td>
                  <span class={`badge item-${r.state}`}>
                    <span aria-hidden="true">{ITEM_ICON[r.state]} </span>
                    {ITEM_LABEL[r.state]}
                    {r.state === 'running' ? ` ${r.progress} %` : ''}
                  </span>
                  {r.state === 'running' ? (
                    <ProgressBar label={`Progress of ${baseName(r.path)}`} value={r.progress} max={100} />
                  ) : null}
                  {r.state === 'done' && r.output ? (
                    <>
                      {' '}
                      <PathLink path={r.output} label={baseName(r.output)} onOpen={openFile} />
                    </>
                  ) : null}
                  {r.state === 'failed' && r.error ? <div class="item-error">{r.error}</div> : null}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
    </JobCard>
  );
}
