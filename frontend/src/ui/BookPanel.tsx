import { useEffect, useState } from 'preact/hooks';
import { state, activeJobFor, send, treeIndex } from '../store';
import { ACTIVE_STATES, FEED_CAP, type FeedRow } from '../jobs';
import { outputsOf, baseName, bookOutputPath } from '../paths';
import { prefs } from '../prefs';
import { JobCard, LastPair } from './JobView';
import { Notice } from './common';
import { openBookSegments, openFile, showActions } from './commands';
import { BookFormatChoice, BookOutputs } from './OutputChoices';
import { fetchWorkspaceFile } from './fetchFile';
import { askStartOver } from './FileOps';
import { SegmentTable } from './SegmentTable';
import { ProofreadSection } from './Proofread';

export interface ProgressFile {
  segments: string[];
  translated: string[];
  completed: number;
}

export async function loadProgressFile(path: string): Promise<ProgressFile> {
  const res = await fetchWorkspaceFile(path);
  const data = (await res.json()) as Partial<ProgressFile>;
  return { segments: data.segments ?? [], translated: data.translated ?? [], completed: data.completed ?? 0 };
}

const FORMAT_HELP = {
  txt: 'The output is plain text, translations only:',
  epub: 'The output is the book with its text translated (chapters, images, styles and contents kept):',
  bilingual_epub: 'The output is the book with each paragraph followed by its translation:',
} as const;

const RESUME_NOTICE =
  'Resuming keeps the translations already made; the current engine and languages apply to the remaining segments.';

// The book card. In the action panel it holds the controls; in the viewer
// (readOnly) it shows status, progress and the segment feed, so one set of
// buttons is on screen.
export function BookCard({
  path,
  onStart,
  readOnly = false,
}: {
  path: string;
  onStart: () => void;
  readOnly?: boolean;
}) {
  const s = state.value;
  const st = s.epubStatus[path];
  const job = activeJobFor('book', path);
  const running = !!job && (ACTIVE_STATES.has(job.state) || job.state === 'queued');
  useEffect(() => {
    if (!st) send({ type: 'get_epub_translation_status', file_path: path });
  }, [path]);
  // After a run ends, the server's status is read again.
  const jobState = job?.state;
  useEffect(() => {
    if (jobState && !ACTIVE_STATES.has(jobState) && jobState !== 'queued')
      send({ type: 'get_epub_translation_status', file_path: path });
  }, [jobState]);

  // Every output of the book that exists, any format (older servers name the text one only).
  const outputs = st?.outputs ?? (st?.output_exists ? [st.output_path] : []);
  const sideBySide =
    st && (st.has_progress || outputs.length > 0) ? (
      <button type="button" onClick={() => openBookSegments(path)}>
        Side by side
      </button>
    ) : null;
  const format = prefs.value.bookFormat;
  // A comic EPUB once run as a volume is proofread as one (in its pages' panel).
  const comicPages = !!s.volumeStatus[path]?.pages.some((p) => p.status !== 'pending');

  let summary: preact.ComponentChildren;
  let startLabel = 'Translate book';
  if (running && job) {
    summary = (
      <p>
        <strong>
          {job.state === 'queued' ? 'Waiting to start' : job.state === 'cancelling' ? 'Cancelling' : 'Translating'}
        </strong>
        {!job.elsewhere && (job.resumeFrom ?? 0) > 1 ? ` (resumed after segment ${job.resumeFrom! - 1})` : ''}
      </p>
    );
    startLabel = st?.has_progress ? 'Resume' : 'Translate book';
  } else if (!st) summary = <p class="muted">Reading the book's status…</p>;
  else if (st.has_progress) {
    summary = (
      <p>
        <strong>
          Partly translated {st.completed} of {st.total}
        </strong>
        {outputs.length ? ' (earlier outputs exist too)' : ''}
      </p>
    );
    startLabel = 'Resume';
  } else if (outputs.length) {
    summary = (
      <p>
        <strong>Translated</strong>
      </p>
    );
    startLabel = 'Translate again';
  } else
    summary = (
      <p>
        <strong>Not started</strong>
      </p>
    );

  return (
    <div class="panel-section book-card">
      <h3>EPUB book</h3>
      <p class="path">{path}</p>
      <div class="book-status" aria-live="polite">
        {summary}
        <BookOutputs outputs={outputs} />
      </div>
      {readOnly ? (
        <div class="actions">
          <button type="button" onClick={() => showActions(path)}>
            Book actions…
          </button>
          {sideBySide}
        </div>
      ) : (
        <>
          <BookFormatChoice />
          <div class="actions">
            <button type="button" class="primary" onClick={onStart} disabled={running}>
              {startLabel}
            </button>
            <button type="button" onClick={() => send({ type: 'get_epub_translation_status', file_path: path })}>
              Check status
            </button>
            {sideBySide}
            {st?.has_progress ? (
              <button type="button" onClick={() => openFile(outputsOf(path).progress!)}>
                Show progress file
              </button>
            ) : null}
            {st?.has_progress ? (
              <button
                type="button"
                disabled={running}
                title={running ? 'Cancel the running job first' : undefined}
                onClick={() => askStartOver(path)}
              >
                Start this book over…
              </button>
            ) : null}
          </div>
        </>
      )}
      {st?.has_progress ? <Notice>{RESUME_NOTICE}</Notice> : null}
      {!readOnly && outputs.length > 0 && !st?.has_progress ? (
        <p class="help">“Translate again” starts over and replaces the output of the chosen format.</p>
      ) : null}
      {readOnly ? null : (
        <p class="help">
          {FORMAT_HELP[format]} <code>{baseName(bookOutputPath(path, format, false))}</code>.
        </p>
      )}
      {job ? (
        <JobCard job={job} unit="segments" readOnly={readOnly}>
          {job.state === 'requested' && job.feed.length === 0 ? (
            <p class="muted" role="status">
              Extracting paragraphs…
            </p>
          ) : null}
          {readOnly && (job.feed.length > 0 || (job.resumeFrom ?? 0) > 1) ? (
            <BookFeed path={path} feed={job.feed} />
          ) : null}
          {!readOnly && (job.state === 'running' || job.state === 'cancelling') ? (
            <LastPair job={job} what="segment" />
          ) : null}
        </JobCard>
      ) : null}
      {!readOnly && st && (st.has_progress || outputs.length > 0) && !comicPages ? (
        <ProofreadSection path={path} kind="book" />
      ) : null}
    </div>
  );
}

// The latest segments beside their translations. Earlier ones come from the
// progress file, read once when the feed does not reach back far enough.
function BookFeed({ path, feed }: { path: string; feed: FeedRow[] }) {
  const [earlier, setEarlier] = useState<FeedRow[] | null>(null);
  const firstInFeed = feed[0]?.index ?? Infinity;
  // Only while the file is there: a finished book's progress file is gone.
  const progressPath = outputsOf(path).progress!;
  const progressExists = treeIndex.value?.byPath.has(progressPath) ?? false;
  const needEarlier = firstInFeed > 1 && earlier === null && progressExists;
  useEffect(() => {
    if (!needEarlier) return;
    let live = true;
    loadProgressFile(progressPath)
      .then((p) => {
        if (!live) return;
        const rows: FeedRow[] = [];
        const end = Math.min(p.completed, p.translated.length, p.segments.length);
        for (let i = Math.max(0, end - FEED_CAP); i < end; i++)
          rows.push({ index: i + 1, original: p.segments[i], translation: p.translated[i] });
        setEarlier(rows);
      })
      .catch(() => live && setEarlier([]));
    return () => {
      live = false;
    };
  }, [path, needEarlier]);
  const merged = [...(earlier ?? []).filter((r) => r.index < firstInFeed), ...feed].slice(-FEED_CAP);
  return (
    <div class="feed" role="region" aria-label="Latest segments" tabIndex={0}>
      <SegmentTable
        rows={merged
          .slice()
          .reverse()
          .map((r) => ({ n: r.index, original: r.original, translation: r.translation }))}
      />
    </div>
  );
}
