// Viewer tabs for manga pages: a page with its result in the compare view,
// a folder's gallery with page-by-page browsing, and dropped pages.
import { useEffect, useRef, useState } from 'preact/hooks';
import { state, treeIndex, jobs, jobOrder, request } from '../store';
import type { FolderImagesListMsg, ServerMessage } from '../protocol';
import { baseName, viewKind, isPageInput, pageResultName, sourceOfResult } from '../paths';
import { latestJob, resultPathFor, isResultOf, pageBadge, badgeText } from '../manga';
import { useFileBlobUrl } from './fetchFile';
import { CompareView } from './Compare';
import { PageEditor } from './PageEditor';
import { ErrorText, Notice, PathLink } from './common';
import { ImageView } from './Viewer';
import { GoToForm, usePageKeys } from './PageNav';
import { openFile } from './commands';
import { GALLERY_PREFIX, INLINE_PREFIX, PageJobCard, MangaFolderJobCard } from './MangaPanel';
import type { Job } from '../jobs';

function useExists(): (p: string) => boolean {
  const idx = treeIndex.value;
  return (p: string) => idx?.byPath.get(p)?.type === 'file';
}

// The page and its result for a path that is either one.
function pagePair(path: string, exists: (p: string) => boolean): { original: string; result?: string; job?: Job } {
  const source = sourceOfResult(path, exists);
  if (source) return { original: source, result: path };
  const folderJob = latestJob(jobs.value, jobOrder.value, 'page-folder', path.slice(0, path.lastIndexOf('/')));
  const row = folderJob?.items.find((r) => r.path === path);
  const result = resultPathFor(path, exists, row, folderJob?.manga?.outputFolder);
  const job = latestJob(jobs.value, jobOrder.value, 'page', path);
  return { original: path, result, job };
}

// Whether an image path has something to compare with.
export function hasCompare(path: string): boolean {
  if (!isPageInput(path)) return false;
  const p = pagePair(path, useExistsNow());
  return !!p.result || !!(p.job?.state === 'done' && p.job.image);
}

function useExistsNow(): (p: string) => boolean {
  const idx = treeIndex.value;
  return (p: string) => idx?.byPath.get(p)?.type === 'file';
}

// A page's original and result as picture URLs.
export function PageCompare({ path, actions }: { path: string; actions?: preact.ComponentChildren }) {
  const exists = useExists();
  const pair = pagePair(path, exists);
  const versions = state.value.fileVersions;
  const servable = viewKind(pair.original) === 'image';
  const original = useFileBlobUrl(servable ? pair.original : null, versions[pair.original] ?? 0);
  const result = useFileBlobUrl(pair.result ?? null, pair.result ? (versions[pair.result] ?? 0) : 0);
  const resultUrl = pair.result ? result.data : pair.job?.state === 'done' ? (pair.job.image ?? null) : null;
  const [editing, setEditing] = useState(false);
  if (editing)
    return (
      <PageEditor
        path={pair.original}
        resultPath={pair.result ?? undefined}
        resultUrl={resultUrl}
        originalUrl={original.data}
        onClose={() => setEditing(false)}
        key={pair.original}
      />
    );
  return (
    <CompareView
      name={baseName(pair.original)}
      label={`Compare ${baseName(pair.original)}`}
      originalUrl={original.data}
      resultUrl={resultUrl}
      originalNote={
        !servable ? (
          'No preview: the server does not serve this type'
        ) : original.error ? (
          <ErrorText text={`Could not load ${pair.original}: ${original.error}`} />
        ) : undefined
      }
      resultNote={
        result.error ? (
          <ErrorText text={`Could not load ${pair.result}: ${result.error}`} />
        ) : pair.result ? undefined : (
          'Not translated yet'
        )
      }
      actions={
        <>
          {pair.result ? (
            <PathLink path={pair.result} onOpen={openFile} label={`Result: ${baseName(pair.result)}`} />
          ) : null}
          {resultUrl ? (
            <button type="button" onClick={() => setEditing(true)}>
              Edit page
            </button>
          ) : null}
          {actions}
        </>
      }
    />
  );
}

// An image file with a result: compare, or the plain image.
function PageFileView({ path }: { path: string }) {
  const [plain, setPlain] = useState(false);
  const version = state.value.fileVersions[path] ?? 0;
  const toggle = (
    <button type="button" onClick={() => setPlain(!plain)} aria-pressed={!plain}>
      Compare
    </button>
  );
  if (plain) {
    return (
      <div class="page-file">
        <div class="view-head">{toggle}</div>
        {viewKind(path) === 'image' ? (
          <ImageView path={path} version={version} />
        ) : (
          <Notice>No preview: the server does not serve this type.</Notice>
        )}
      </div>
    );
  }
  return <PageCompare path={path} actions={toggle} />;
}

// --- gallery ------------------------------------------------------------------

function Thumb({ path }: { path: string }) {
  const v = state.value.fileVersions[path] ?? 0;
  const blob = useFileBlobUrl(path, v);
  const [broken, setBroken] = useState<string | null>(null);
  if (blob.error) return <span class="thumb-missing">{blob.error}</span>;
  // A file the browser cannot decode (the server may still try it).
  if (broken && broken === blob.data)
    return <span class="thumb-missing">No preview: not a picture the browser can show</span>;
  return blob.data ? (
    <img
      src={blob.data}
      alt={`Original page ${baseName(path)}`}
      draggable={false}
      onError={() => setBroken(blob.data)}
    />
  ) : (
    <span class="thumb-missing">…</span>
  );
}

function Gallery({ folder }: { folder: string }) {
  const idx = treeIndex.value;
  const [list, setList] = useState<FolderImagesListMsg | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [index, setIndex] = useState(0);
  const [view, setView] = useState<'grid' | 'page'>('grid');
  const [goTo, setGoTo] = useState<string | null>(null);
  const gridRef = useRef<HTMLUListElement>(null);
  // The folder's own images as the tree has them; a change lists again.
  const node = idx?.byPath.get(folder);
  const childKey =
    node && node.type === 'directory'
      ? node.children
          .filter((c) => c.type === 'file')
          .map((c) => c.path)
          .join('\n')
      : '';
  useEffect(() => {
    let live = true;
    request(
      { type: 'list_folder_images', folder_path: folder },
      (m: ServerMessage): m is FolderImagesListMsg => m.type === 'folder_images_list',
    )
      .then((m) => {
        if (!live) return;
        setList(m);
        setFailure(null);
      })
      .catch((e: Error) => live && setFailure(e.message));
    return () => {
      live = false;
    };
  }, [folder, childKey]);

  const all = list?.images ?? [];
  const set = new Set(all);
  const pages = all.filter((p) => !isResultOf(p, set));
  const job = latestJob(jobs.value, jobOrder.value, 'page-folder', folder);
  const rows = new Map((job?.items ?? []).map((r) => [r.path, r]));
  const current = Math.min(index, Math.max(0, pages.length - 1));
  const nav = usePageKeys({
    count: pages.length,
    current,
    view,
    setIndex,
    openGoTo: () => setGoTo(String(current + 1)),
    toGrid: () => setView('grid'),
    // In the grid, the tile of the page moved to takes the focus.
    onKeyStep: (i) => {
      if (view === 'grid')
        requestAnimationFrame(() => gridRef.current?.querySelectorAll<HTMLElement>('button.thumb')[i]?.focus());
    },
  });
  const go = nav.go;

  const page = pages[current];
  return (
    <div class="gallery" role="region" aria-label={`Gallery of ${folder}`}>
      <div class="view-head">
        <strong>{folder}</strong>
        <span class="muted">
          {pages.length} {pages.length === 1 ? 'page' : 'pages'}
        </span>
        {view === 'page' ? (
          <>
            <button type="button" onClick={() => setView('grid')}>
              Back to gallery
            </button>
            <button type="button" disabled={current <= 0} onClick={() => go(current - 1)}>
              Previous page
            </button>
            <span data-testid="page-position">
              Page {current + 1} of {pages.length}
            </span>
            <button type="button" disabled={current >= pages.length - 1} onClick={() => go(current + 1)}>
              Next page
            </button>
          </>
        ) : null}
        <button type="button" onClick={() => setGoTo(String(current + 1))} aria-keyshortcuts="G">
          Go to page…
        </button>
      </div>
      {goTo !== null ? (
        <GoToForm
          value={goTo}
          count={pages.length}
          onValue={setGoTo}
          onGo={(i) => {
            go(i);
            setView('page');
          }}
          onClose={() => setGoTo(null)}
        />
      ) : null}
      {job ? <MangaFolderJobCard job={job} compact /> : null}
      {failure ? <ErrorText text={failure} /> : null}
      {list?.error ? <ErrorText text={list.error} code={list.code} reply={list.type} /> : null}
      {!list && !failure ? <p class="muted">Listing the pages…</p> : null}
      {list && !pages.length && !list.error ? (
        <Notice>No pages (.png .jpg .jpeg .webp) directly in this folder.</Notice>
      ) : null}
      {view === 'grid' ? (
        <ul class="thumbs" ref={gridRef} aria-label={`Pages of ${folder}`}>
          {pages.map((p, i) => {
            const b = pageBadge(rows.get(p));
            const result = resultPathFor(
              p,
              (x) => idx?.byPath.get(x)?.type === 'file',
              rows.get(p),
              job?.manga?.outputFolder,
            );
            const status = badgeText(b) || (result ? 'translated' : 'not translated');
            return (
              <li key={p} class={i === current ? 'current' : ''}>
                <button
                  type="button"
                  class="thumb"
                  tabIndex={i === current ? 0 : -1}
                  aria-label={`Page ${i + 1}: ${baseName(p)}, ${status}`}
                  aria-current={i === current ? 'true' : undefined}
                  onClick={() => {
                    go(i);
                    setView('page');
                  }}
                  onFocus={() => go(i)}
                >
                  <Thumb path={p} />
                  <span class="thumb-name">{baseName(p)}</span>
                  <span
                    class={`badge page-${b.kind === 'none' ? (result ? 'done' : 'none') : b.kind}`}
                    data-testid="page-badge"
                  >
                    {status}
                  </span>
                  {b.kind === 'failed' && b.error ? <span class="item-error">{b.error}</span> : null}
                </button>
              </li>
            );
          })}
        </ul>
      ) : page ? (
        <PageCompare path={page} key={page} />
      ) : null}
    </div>
  );
}

// --- dropped pages ------------------------------------------------------------

function InlineView({ id }: { id: string }) {
  const job = jobs.value[id];
  if (!job) return <Notice>This dropped page was cleared from the jobs list.</Notice>;
  const name = job.inline ?? job.target;
  const stem = name.replace(/\.[^.]+$/, '');
  return (
    <div class="inline-page">
      <PageJobCard job={job} />
      <p class="help">A dropped page is not written into the workspace; download the result to keep it.</p>
      {job.state === 'done' || job.manga?.originalUrl ? (
        <CompareView
          name={name}
          originalUrl={job.manga?.originalUrl ?? null}
          resultUrl={job.state === 'done' ? (job.image ?? null) : null}
          resultNote={job.state === 'done' ? undefined : 'No result yet'}
          actions={
            job.state === 'done' && job.image ? (
              <a class="button" href={job.image} download={pageResultName(stem)}>
                Download result
              </a>
            ) : null
          }
        />
      ) : null}
    </div>
  );
}

export function mangaViewer(path: string) {
  if (path.startsWith(GALLERY_PREFIX)) return <Gallery folder={path.slice(GALLERY_PREFIX.length)} />;
  if (path.startsWith(INLINE_PREFIX)) return <InlineView id={path.slice(INLINE_PREFIX.length)} />;
  if (hasCompare(path)) return <PageFileView path={path} />;
  return null;
}

export function mangaTabLabel(path: string): string | null {
  if (path.startsWith(GALLERY_PREFIX)) return `Gallery: ${baseName(path.slice(GALLERY_PREFIX.length))}`;
  if (path.startsWith(INLINE_PREFIX)) {
    const j = jobs.value[path.slice(INLINE_PREFIX.length)];
    return `Dropped: ${j?.inline ?? 'page'}`;
  }
  return null;
}
