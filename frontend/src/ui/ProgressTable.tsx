import { useEffect, useRef, useState } from 'preact/hooks';
import { loadProgressFile, type ProgressFile } from './BookPanel';
import { ErrorText } from './common';
import { treeIndex } from '../store';
import { startBook, select } from './commands';
import { SegmentTable } from './SegmentTable';

const PAGE = 500;

// A book's progress file: every segment beside its translation, pending
// ones marked, with Resume.
// The file holds the whole book and is rewritten after every segment, so a
// running book's table is read again at most every few seconds.
const REREAD_MS = 5000;

function useThrottled(value: number, ms: number): number {
  const [shown, setShown] = useState(value);
  const last = useRef(0);
  useEffect(() => {
    if (value === shown) return;
    const wait = Math.max(0, last.current + ms - Date.now());
    const t = setTimeout(() => {
      last.current = Date.now();
      setShown(value);
    }, wait);
    return () => clearTimeout(t);
  }, [value, shown]);
  return shown;
}

export function ProgressTable({ path, version: changes }: { path: string; version: number }) {
  const version = useThrottled(changes, REREAD_MS);
  const [data, setData] = useState<ProgressFile | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState(PAGE);
  useEffect(() => {
    let live = true;
    loadProgressFile(path)
      .then((d) => live && setData(d))
      .catch((e: Error) => live && setError(e.message));
    return () => {
      live = false;
    };
  }, [path, version]);
  const book = treeIndex.value?.sourceByOutput.get(path);
  if (error) return <ErrorText text={`Could not read ${path}: ${error}`} />;
  if (!data) return <p class="muted">Loading…</p>;
  return (
    <div class="progress-file">
      <div class="view-head">
        <strong>{path}</strong>
        <span>
          {data.completed} of {data.segments.length} segments translated
        </span>
        {book ? (
          <button
            type="button"
            class="primary"
            onClick={() => {
              select(book);
              startBook(book);
            }}
          >
            Resume this book
          </button>
        ) : null}
      </div>
      <div class="feed tall" role="region" aria-label="Segments and translations" tabIndex={0}>
        <SegmentTable
          rows={data.segments.slice(0, shown).map((seg, i) => ({
            n: i + 1,
            original: seg,
            translation: i < data.completed ? data.translated[i] : <em class="muted">pending</em>,
            pending: i >= data.completed,
          }))}
        />
        {shown < data.segments.length ? (
          <button type="button" onClick={() => setShown(shown + PAGE)}>
            Show {Math.min(PAGE, data.segments.length - shown)} more segments
          </button>
        ) : null}
      </div>
    </div>
  );
}
