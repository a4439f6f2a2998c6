// A volume's viewer tab: its pages as a gallery (thumbnails made as they
// come into view, the translated picture for finished pages), any page in
// the compare view and the page editor, and writing the output again after
// an edit.
import { Component, type FunctionComponent } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { state, treeIndex, jobs, jobOrder } from '../store';
import type { VolumePage, VolumePageState } from '../protocol';
import { baseName, dirName, extension, fileUrl } from '../paths';
import { latestJob } from '../manga';
import { volumePageKey } from '../reducer';
import type { ItemRow } from '../jobs';
import {
  isLive,
  volumeBadgeText,
  volumePageBadge,
  volumePageUrl,
  volumeStandText,
  type VolumePageBadge,
} from '../volumes';
import { useBlobUrl, useFileBlobUrl } from './fetchFile';
import { CompareView } from './Compare';
import { PageEditor } from './PageEditor';
import { ErrorText, Notice, PathLink, Spinner } from './common';
import { openFile } from './commands';
import { GoToForm, usePageKeys, type GalleryView } from './PageNav';
import { InView, useThumb } from './thumbs';
import {
  refreshVolumeStatus,
  useVolumeListing,
  volumeListErrors,
  volumePageWanted,
  volumeStatusErrors,
} from './volumeData';
import { VolumeJobCard, useFileVersion, useRebuild } from './VolumePanel';

// --- a tile of the gallery --------------------------------------------------------

interface TileProps {
  volume: string;
  page: VolumePage;
  version: string; // the volume file's
  image: string | null; // the finished page's picture
  imageVersion: number;
  badge: VolumePageBadge;
  current: boolean;
  observer: InView;
  onOpen: (index: number) => void;
  onFocusTile: (index: number) => void;
}

function badgeClass(b: VolumePageBadge): string {
  switch (b.kind) {
    case 'translated':
    case 'unchanged':
      return 'page-done';
    case 'running':
      return 'page-running';
    case 'failed':
      return 'page-failed';
    default:
      return 'page-none';
  }
}

function TileBody({
  volume,
  page,
  version,
  image,
  imageVersion,
  badge,
  current,
  observer,
  onOpen,
  onFocusTile,
}: TileProps) {
  const ref = useRef<HTMLLIElement>(null);
  const [visible, setVisible] = useState(false);
  useEffect(() => observer.watch(ref.current!, setVisible), [observer]);
  const translated = !!image;
  const url = image ? fileUrl(image) : volumePageUrl(volume, page.index);
  const key = image ? `${url}#${imageVersion}` : `${url}#${version}`;
  const thumb = useThumb(key, url, visible);
  const status = volumeBadgeText(badge);
  const label = `Page ${page.index + 1}: ${page.name}${status ? `, ${status}` : ''}`;
  return (
    <li ref={ref} class={current ? 'current' : ''}>
      <button
        type="button"
        class="thumb"
        tabIndex={current ? 0 : -1}
        aria-label={label}
        aria-current={current ? 'true' : undefined}
        data-index={page.index}
        onClick={() => onOpen(page.index)}
        onFocus={() => onFocusTile(page.index)}
      >
        {thumb && 'url' in thumb ? (
          <img
            src={thumb.url}
            alt={`${translated ? 'Translated' : 'Original'} page ${page.index + 1}, ${page.name}`}
            draggable={false}
            width={page.width}
            height={page.height}
          />
        ) : (
          <span class="thumb-missing">{thumb && 'error' in thumb ? thumb.error : `${page.index + 1}`}</span>
        )}
        <span class="thumb-name" title={page.name}>
          {page.index + 1}. {baseName(page.name)}
        </span>
        {dirName(page.name) ? <span class="thumb-folder">{dirName(page.name)}</span> : null}
        {status ? (
          <span class={`badge ${badgeClass(badge)}`} data-testid="page-badge">
            {status}
          </span>
        ) : null}
        {badge.kind === 'failed' && badge.error ? <span class="item-error">{badge.error}</span> : null}
      </button>
    </li>
  );
}

function sameProps(a: TileProps, b: TileProps): boolean {
  for (const k of Object.keys(a) as Array<keyof TileProps>) {
    if (k === 'badge') {
      if (JSON.stringify(a.badge) !== JSON.stringify(b.badge)) return false;
    } else if (k !== 'onOpen' && k !== 'onFocusTile' && a[k] !== b[k]) return false;
  }
  return true;
}

// A tile is drawn again only when what it shows changed: a run's message
// changes one page of hundreds.
class Tile extends Component<TileProps> {
  shouldComponentUpdate(next: TileProps): boolean {
    return !sameProps(this.props, next);
  }
  render(props: TileProps) {
    const Body = TileBody as FunctionComponent<TileProps>;
    return <Body {...props} />;
  }
}

// --- one page ----------------------------------------------------------------------

function PageView({
  volume,
  page,
  version,
  state: pageState,
  imageVersion,
  onEdit,
}: {
  volume: string;
  page: VolumePage;
  version: string;
  state: VolumePageState | undefined;
  imageVersion: number;
  onEdit: () => void;
}) {
  const name = `${page.index + 1}, ${page.name}`;
  const original = useBlobUrl(volumePageUrl(volume, page.index), version);
  const result = useFileBlobUrl(pageState?.image ?? null, imageVersion);
  // A page with nothing typeset goes into the output as it came.
  const asItCame = pageState?.status === 'unchanged' && !pageState.image;
  const resultUrl = pageState?.image ? result.data : asItCame ? original.data : null;
  return (
    <CompareView
      key={page.index}
      name={name}
      label={`Compare page ${page.index + 1} of ${baseName(volume)}`}
      originalUrl={original.data}
      resultUrl={resultUrl}
      originalNote={
        original.error ? <ErrorText text={`Could not load page ${page.index + 1}: ${original.error}`} /> : undefined
      }
      resultNote={
        result.error ? (
          <ErrorText text={`Could not load the translated page: ${result.error}`} />
        ) : pageState?.status === 'failed' ? (
          'The page failed: the output keeps it as in the source'
        ) : pageState?.image ? undefined : (
          'Not translated yet'
        )
      }
      actions={
        <>
          {resultUrl ? (
            <button type="button" onClick={onEdit}>
              Edit page
            </button>
          ) : null}
          {asItCame ? <span class="muted">Nothing typeset: the output keeps this page as it came.</span> : null}
        </>
      }
    />
  );
}

// --- the volume ---------------------------------------------------------------------

export function VolumeView({ path }: { path: string }) {
  const idx = treeIndex.value;
  const node = idx?.byPath.get(path);
  const version = useFileVersion(path);
  const { listing, failure } = useVolumeListing(path, version);
  const s = state.value;
  const status = s.volumeStatus[path];
  const statusFailure = volumeStatusErrors.value[path];
  const job = latestJob(jobs.value, jobOrder.value, 'volume', path);
  const live = isLive(job);
  const edited = !!s.editedVolumes[path];
  const rebuild = useRebuild(path);
  const [index, setIndex] = useState(0);
  const [view, setView] = useState<GalleryView>('grid');
  const [editing, setEditing] = useState(false);
  const [goTo, setGoTo] = useState<string | null>(null);
  const gridRef = useRef<HTMLUListElement>(null);
  const [observer, setObserver] = useState<InView | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  // The gallery's element is made anew when the editor closes.
  useEffect(() => {
    if (editing) return;
    const o = new InView(scroller.current);
    setObserver(o);
    return () => o.close();
  }, [editing]);

  // A page asked for from elsewhere is shown in the compare view; not while
  // a page is in the editor, whose changes would be lost.
  const wanted = volumePageWanted.value;
  useEffect(() => {
    if (wanted?.path !== path) return;
    volumePageWanted.value = null;
    if (editing) return;
    setIndex(wanted.index);
    setView('page');
  }, [wanted]);

  // The kept status: once listed, after each page of a run, and when the run ends.
  const tick = job ? `${job.id}:${job.state}:${job.succeeded}:${job.unchanged ?? 0}:${job.failed}` : '';
  useEffect(() => {
    if (listing) refreshVolumeStatus(path);
  }, [path, version, !!listing, tick]);

  const pages = listing?.pages ?? [];
  const current = Math.min(index, Math.max(0, pages.length - 1));
  const nav = usePageKeys({
    count: pages.length,
    current,
    view,
    setIndex,
    openGoTo: () => setGoTo(String(current + 1)),
    toGrid: () => setView('grid'),
    onKeyStep: (i) => {
      if (view === 'grid')
        requestAnimationFrame(() => gridRef.current?.querySelector<HTMLElement>(`button[data-index="${i}"]`)?.focus());
    },
    // The editor uses the keys itself.
    enabled: !editing,
  });

  if (idx && !node) return <Notice tone="warn">{path} is no longer in the workspace.</Notice>;

  const rows = new Map<number, ItemRow>();
  // Rows of the latest run, while it runs and until the status catches up.
  if (job) for (const r of job.items) if (r.index !== undefined) rows.set(r.index, r);
  const pageStates = new Map((status?.pages ?? []).map((p) => [p.index, p]));
  const imageVersion = (i: number) => s.volumePageVersions[volumePageKey(path, i)] ?? 0;
  const open = (i: number) => {
    nav.go(i);
    setView('page');
  };
  const page = pages[current];
  const canRebuild = !!status && status.completed > 0 && !live;

  if (editing && page) {
    const pageState = pageStates.get(page.index);
    return (
      <EditVolumePage
        volume={path}
        page={page}
        version={version}
        image={pageState?.image ?? null}
        imageVersion={imageVersion(page.index)}
        onClose={() => setEditing(false)}
      />
    );
  }

  return (
    <div class="gallery volume-view" role="region" aria-label={`Volume ${baseName(path)}`} ref={scroller}>
      <div class="view-head">
        <strong>{path}</strong>
        {listing ? (
          <span class="muted">
            {pages.length} {pages.length === 1 ? 'page' : 'pages'}
            {status ? ` · ${volumeStandText(status)}` : ''}
          </span>
        ) : null}
        {view === 'page' ? (
          <>
            <button type="button" onClick={() => setView('grid')}>
              Back to gallery
            </button>
            <button type="button" disabled={current <= 0} onClick={() => nav.go(current - 1)}>
              Previous page
            </button>
            <span data-testid="page-position">
              Page {current + 1} of {pages.length}
            </span>
            <button type="button" disabled={current >= pages.length - 1} onClick={() => nav.go(current + 1)}>
              Next page
            </button>
          </>
        ) : null}
        {pages.length ? (
          <button type="button" onClick={() => setGoTo(String(current + 1))} aria-keyshortcuts="G">
            Go to page…
          </button>
        ) : null}
        {status?.outputs.length ? (
          <span class="volume-outputs">
            {status.outputs.length === 1 ? 'Output: ' : 'Outputs: '}
            {status.outputs.map((o, i) => (
              <span key={o}>
                {i > 0 ? ', ' : ''}
                <PathLink path={o} onOpen={openFile} label={baseName(o)} />
              </span>
            ))}
          </span>
        ) : null}
        {canRebuild ? (
          <button
            type="button"
            class={edited ? 'primary' : undefined}
            disabled={rebuild.busy}
            onClick={() => void rebuild.run()}
            title="Write the output again from the finished pages"
          >
            {rebuild.busy ? <Spinner /> : null} Rebuild output
          </button>
        ) : null}
        {extension(path) === 'pdf' ? (
          <a class="button" href={fileUrl(path)} target="_blank" rel="noopener">
            Open the PDF in the browser
          </a>
        ) : null}
      </div>
      {goTo !== null ? (
        <GoToForm value={goTo} count={pages.length} onValue={setGoTo} onGo={open} onClose={() => setGoTo(null)} />
      ) : null}
      {job && view === 'grid' && (live || job.state === 'failed' || job.state === 'refused') ? (
        <VolumeJobCard job={job} compact />
      ) : null}
      {edited && !live ? (
        <Notice tone="warn">Pages were edited since the output was written: rebuild it to take them in.</Notice>
      ) : null}
      {rebuild.shown}
      {failure ? (
        <div class="volume-refused">
          <ErrorText {...failure} />
          <button
            type="button"
            onClick={() => {
              const { [path]: _gone, ...rest } = volumeListErrors.value;
              volumeListErrors.value = rest;
            }}
          >
            Try again
          </button>
        </div>
      ) : null}
      {statusFailure && listing ? <ErrorText {...statusFailure} /> : null}
      {!listing && !failure ? (
        <p class="muted">
          <Spinner /> Reading the pages of {baseName(path)}…
        </p>
      ) : null}
      {view === 'grid' || !page ? (
        <ul class="thumbs" ref={gridRef} aria-label={`Pages of ${baseName(path)}`}>
          {observer
            ? pages.map((p) => {
                const ps = pageStates.get(p.index);
                return (
                  <Tile
                    key={p.index}
                    volume={path}
                    page={p}
                    version={version}
                    image={ps?.image ?? null}
                    imageVersion={imageVersion(p.index)}
                    badge={volumePageBadge(ps, rows.get(p.index))}
                    current={p.index === current}
                    observer={observer}
                    onOpen={open}
                    onFocusTile={nav.go}
                  />
                );
              })
            : null}
        </ul>
      ) : (
        <PageView
          key={page.index}
          volume={path}
          page={page}
          version={version}
          state={pageStates.get(page.index)}
          imageVersion={imageVersion(page.index)}
          onEdit={() => setEditing(true)}
        />
      )}
    </div>
  );
}

// The page editor on a finished page of the volume.
function EditVolumePage({
  volume,
  page,
  version,
  image,
  imageVersion,
  onClose,
}: {
  volume: string;
  page: VolumePage;
  version: string;
  image: string | null;
  imageVersion: number;
  onClose: () => void;
}) {
  const original = useBlobUrl(volumePageUrl(volume, page.index), version);
  const result = useFileBlobUrl(image, imageVersion);
  return (
    <PageEditor
      path={volume}
      volumePage={{ index: page.index, name: page.name }}
      // A page with nothing typeset is the original until it is rendered.
      resultUrl={image ? result.data : original.data}
      originalUrl={original.data}
      onClose={onClose}
      key={`${volume}\n${page.index}`}
    />
  );
}
