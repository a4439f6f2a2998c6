// A book beside its translation: every segment with its translation, as the
// server pairs them from the progress file or a finished output. Rows are
// shown a page at a time, so a long book stays quick to render and scroll.
import { useEffect, useRef, useState } from 'preact/hooks';
import { request, state } from '../store';
import { baseName } from '../paths';
import type { EpubSegmentsMsg, ServerMessage } from '../protocol';
import { ACTIVE_STATES } from '../jobs';
import { activeJobFor } from '../store';
import { ErrorText, Notice, useId } from './common';
import { showActions } from './commands';
import { SegmentTable } from './SegmentTable';

export const SEGMENTS_PAGE = 100;

// The page holding segment `n` (1-based), for a book of `total` segments.
export function pageOfSegment(n: number, total: number): number {
  if (total <= 0) return 0;
  return Math.floor((Math.min(Math.max(1, n), total) - 1) / SEGMENTS_PAGE);
}

export function BookSegmentsView({ book }: { book: string }) {
  const [reply, setReply] = useState<EpubSegmentsMsg | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [asked, setAsked] = useState(0);
  const [page, setPage] = useState(0);
  const [goTo, setGoTo] = useState('');
  const body = useRef<HTMLDivElement>(null);
  const goId = useId('segment');
  // A run of this book that ends (or pauses) changes what there is to show.
  const job = activeJobFor('book', book);
  const jobEnded = !!job && !ACTIVE_STATES.has(job.state) && job.state !== 'queued';
  useEffect(() => {
    let live = true;
    request(
      { type: 'get_epub_segments', file_path: book },
      (m: ServerMessage): m is EpubSegmentsMsg => m.type === 'epub_segments' && m.file_path === book,
    )
      .then((m) => {
        if (!live) return;
        setReply(m);
        setFailure(null);
      })
      .catch((e: Error) => live && setFailure(e.message));
    return () => {
      live = false;
    };
  }, [book, asked, jobEnded]);

  const segments = reply?.segments ?? [];
  const total = segments.length;
  const pages = Math.max(1, Math.ceil(total / SEGMENTS_PAGE));
  const current = Math.min(page, pages - 1);
  const go = (p: number) => {
    setPage(Math.max(0, Math.min(pages - 1, p)));
    body.current?.scrollTo({ top: 0 });
  };
  const first = current * SEGMENTS_PAGE;
  const rows = segments.slice(first, first + SEGMENTS_PAGE);
  const done = segments.reduce((n, s) => (s.translation === null ? n : n + 1), 0);
  void state.value.jobs;

  const head = (
    <div class="view-head">
      <strong title={book}>{baseName(book)}</strong>
      {reply && !reply.error ? (
        <span>{done === total ? `${total} segments, all translated` : `${done} of ${total} segments translated`}</span>
      ) : null}
      <button type="button" onClick={() => setAsked(asked + 1)}>
        Refresh
      </button>
      <button type="button" onClick={() => showActions(book)}>
        Book actions…
      </button>
    </div>
  );
  if (failure) {
    return (
      <div class="book-segments">
        {head}
        <ErrorText text={`Could not read the segments of ${baseName(book)}: ${failure}`} />
      </div>
    );
  }
  if (!reply) {
    return (
      <div class="book-segments">
        {head}
        <p class="muted">Reading the book and its translation…</p>
      </div>
    );
  }
  if (reply.error) {
    return (
      <div class="book-segments">
        {head}
        <Notice tone="warn">
          {reply.error}. Translate the book (or resume it) first; a text output pairs only when it still matches the
          book.
        </Notice>
      </div>
    );
  }
  const pager = (
    <nav class="pager" aria-label="Pages of segments">
      <button type="button" onClick={() => go(0)} disabled={current === 0}>
        First
      </button>
      <button type="button" onClick={() => go(current - 1)} disabled={current === 0}>
        Previous
      </button>
      <span class="pager-place" aria-live="polite">
        Segments {total ? first + 1 : 0}–{first + rows.length} of {total}
      </span>
      <button type="button" onClick={() => go(current + 1)} disabled={current >= pages - 1}>
        Next
      </button>
      <button type="button" onClick={() => go(pages - 1)} disabled={current >= pages - 1}>
        Last
      </button>
      <form
        class="pager-go"
        onSubmit={(e) => {
          e.preventDefault();
          const n = Math.floor(Number(goTo));
          if (n >= 1) go(pageOfSegment(n, total));
        }}
      >
        <label for={goId}>Go to segment</label>
        <input
          id={goId}
          type="number"
          min={1}
          max={total}
          value={goTo}
          onInput={(e) => setGoTo((e.target as HTMLInputElement).value)}
        />
        <button type="submit">Go</button>
      </form>
    </nav>
  );
  return (
    <div class="book-segments">
      {head}
      {pages > 1 ? pager : null}
      <div class="feed tall" ref={body} role="region" aria-label={`${baseName(book)} side by side`} tabIndex={0}>
        <SegmentTable
          rows={rows.map((s, i) => ({
            n: first + i + 1,
            original: s.source,
            translation: s.translation ?? <em class="muted">not translated yet</em>,
            pending: s.translation === null,
          }))}
        />
      </div>
    </div>
  );
}
