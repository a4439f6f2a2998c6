// Plugs the book outputs into the workbench: the side-by-side view of a book,
// and what a translated or bilingual book written by a job offers when it is
// opened or selected (it is a result, not a book to translate again).
import { treeIndex } from '../store';
import { baseName, fileUrl, isBilingualOutput, isBook, outputsOf } from '../paths';
import { actionExtensions, menuExtensions, tabLabelExtensions, viewerExtensions } from './extensions';
import { BookSegmentsView } from './BookSegments';
import { SEGMENTS_PREFIX, openBookSegments, openFile } from './commands';

let installed = false;

function sourceBook(path: string): string | undefined {
  if (!isBook(path)) return undefined;
  const source = treeIndex.value?.sourceByOutput.get(path);
  return source && isBook(source) ? source : undefined;
}

// Whether a book has anything to show side by side: a progress file or an output.
function hasTranslation(book: string): boolean {
  const idx = treeIndex.value;
  if (!idx) return false;
  const o = outputsOf(book);
  return [o.progress, ...o.single, ...o.folder].some((p) => !!p && idx.byPath.has(p));
}

function OutputBook({ path, source }: { path: string; source: string }) {
  const bilingual = isBilingualOutput(path);
  return (
    <div class="panel-section book-card">
      <h3>{bilingual ? 'Bilingual book' : 'Translated book'}</h3>
      <p class="path">{path}</p>
      <p>
        Made from <code>{baseName(source)}</code>
        {bilingual ? ': each original paragraph is followed by its translation.' : '.'} Open it in an e-book reader, or
        read it here side by side with the original.
      </p>
      <div class="actions">
        <a class="button primary" href={fileUrl(path)} download={baseName(path)}>
          Download {baseName(path)}
        </a>
        <button type="button" onClick={() => openBookSegments(source)}>
          Side by side
        </button>
        <button type="button" onClick={() => openFile(source)}>
          Open original book
        </button>
      </div>
    </div>
  );
}

export function installBooks(): void {
  if (installed) return;
  installed = true;
  viewerExtensions.push((path) => {
    if (path.startsWith(SEGMENTS_PREFIX))
      return <BookSegmentsView book={path.slice(SEGMENTS_PREFIX.length)} key={path} />;
    const source = sourceBook(path);
    return source ? (
      <div class="book-view">
        <OutputBook path={path} source={source} />
      </div>
    ) : null;
  });
  tabLabelExtensions.push((path) =>
    path.startsWith(SEGMENTS_PREFIX) ? `Side by side: ${baseName(path.slice(SEGMENTS_PREFIX.length))}` : null,
  );
  actionExtensions.push((path) => {
    const source = sourceBook(path);
    return source ? <OutputBook path={path} source={source} /> : null;
  });
  menuExtensions.push((path) =>
    isBook(path) && !sourceBook(path) && hasTranslation(path)
      ? [{ label: 'Open side by side', run: () => openBookSegments(path) }]
      : [],
  );
}
