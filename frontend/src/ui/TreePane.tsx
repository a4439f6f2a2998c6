import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { px } from './common';
import { state, treeIndex, send, treeWaitedTooLong, dispatch } from '../store';
import { visibleRows, parentOf, type Row } from '../tree';
import { fileKind, type FileKind } from '../paths';
import type { TreeNode } from '../protocol';
import { openFile, select, showActions, contextMenu } from './commands';
import { askDelete, askNewFolder, askRename, droppedFiles, uploadFiles, UploadList } from './FileOps';
import { uploadFolderFor } from '../fileops';
import { dirName } from '../paths';

const ROW_HEIGHT = 28;
const OVERSCAN = 10;

const KIND_BADGE: Record<FileKind, { label: string; short: string }> = {
  text: { label: 'text', short: 'TXT' },
  book: { label: 'book', short: 'EPUB' },
  page: { label: 'page', short: 'IMG' },
  volume: { label: 'volume of pages', short: 'VOL' },
  archive: { label: 'archive (may hold pages)', short: 'ARC' },
  output: { label: 'translation output', short: 'OUT' },
  progress: { label: 'book progress file', short: 'PROG' },
  other: { label: 'other file', short: '' },
  unsupported: { label: 'unsupported type', short: '—' },
};

function formatSize(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

export function TreePane() {
  const idx = treeIndex.value;
  const s = state.value;
  const [filter, setFilter] = useState('');
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);
  const [focusPath, setFocusPath] = useState<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  // The folder a drag over the tree would upload into, while one is under way.
  const [dropFolder, setDropFolder] = useState<string | null>(null);
  const typeahead = useRef({ text: '', at: 0 });
  const expanded = useMemo(() => new Set(s.expanded), [s.expanded]);
  const rows = useMemo(() => (idx ? visibleRows(idx, expanded, filter) : []), [idx, expanded, filter]);
  const exists = useMemo(() => (p: string) => idx?.byPath.get(p)?.type === 'file', [idx]);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setHeight(el.clientHeight));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // The one row reachable by Tab: the last one moved to, else the selection.
  const focusIndex = focusPath ? rows.findIndex((r) => r.node.path === focusPath) : -1;
  const current = focusIndex >= 0 ? focusPath : s.selection;
  const currentIndex = current ? rows.findIndex((r) => r.node.path === current) : -1;
  const tabStop = currentIndex >= 0 ? current : rows[0]?.node.path;

  // Keeps the focused row rendered and focused while moving by keyboard
  // (not when a new tree arrives, which would undo the user's scrolling).
  useLayoutEffect(() => {
    if (!focusPath || !scroller.current) return;
    const i = rows.findIndex((r) => r.node.path === focusPath);
    if (i < 0) return;
    const el = scroller.current;
    const top = i * ROW_HEIGHT;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
    // Render the new window now rather than on the scroll event, so the row exists to take focus.
    setScrollTop(el.scrollTop);
    const focus = () => {
      const item = el.querySelector<HTMLElement>(`[data-path="${CSS.escape(focusPath)}"]`);
      if (item && el.contains(document.activeElement)) item.focus();
      return !!item;
    };
    if (!focus()) requestAnimationFrame(focus);
  }, [focusPath]);

  const move = (path: string | undefined) => {
    if (!path) return;
    setFocusPath(path);
    select(path);
  };

  const onKey = (e: KeyboardEvent, row: Row, i: number) => {
    const node = row.node;
    const isDir = node.type === 'directory';
    switch (e.key) {
      case 'ArrowDown':
        move(rows[i + 1]?.node.path);
        break;
      case 'ArrowUp':
        move(rows[i - 1]?.node.path);
        break;
      case 'Home':
        move(rows[0]?.node.path);
        break;
      case 'End':
        move(rows[rows.length - 1]?.node.path);
        break;
      case 'ArrowRight':
        if (isDir && !row.expanded) dispatch({ kind: 'expand', path: node.path, open: true });
        else if (isDir && row.expanded) move(rows[i + 1]?.level > row.level ? rows[i + 1].node.path : undefined);
        break;
      case 'ArrowLeft':
        if (isDir && row.expanded) dispatch({ kind: 'expand', path: node.path, open: false });
        else {
          const parent = idx ? parentOf(idx, node.path) : undefined;
          if (parent && parent !== 'files') move(parent);
        }
        break;
      case 'Enter':
        openFile(node.path);
        break;
      case 'F2':
        askRename(node.path);
        break;
      case 'Delete':
        askDelete(node.path);
        break;
      case 'F10':
        if (!e.shiftKey) return;
        openMenu(node.path, e.currentTarget as HTMLElement);
        break;
      case 'ContextMenu':
        openMenu(node.path, e.currentTarget as HTMLElement);
        break;
      default:
        if (e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey && e.key !== ' ') {
          const now = Date.now();
          const t = typeahead.current;
          t.text = now - t.at > 700 ? e.key.toLowerCase() : t.text + e.key.toLowerCase();
          t.at = now;
          const order = [...rows.slice(i + (t.text.length === 1 ? 1 : 0)), ...rows.slice(0, i + 1)];
          const hit = order.find((r) => r.node.name.toLowerCase().startsWith(t.text));
          if (hit) move(hit.node.path);
          break;
        }
        return;
    }
    e.preventDefault();
    e.stopPropagation();
  };

  const openMenu = (path: string, el: HTMLElement) => {
    const r = el.getBoundingClientRect();
    select(path);
    contextMenu.value = { path, x: r.left + 24, y: r.bottom };
  };

  // A drop on a folder row goes into that folder, on a file row beside the
  // file, elsewhere into the selected folder.
  const folderAt = (target: EventTarget | null): string => {
    const row = (target as HTMLElement | null)?.closest?.<HTMLElement>('[data-path]');
    const path = row?.dataset.path;
    const node = path ? idx?.byPath.get(path) : undefined;
    if (node) return node.type === 'directory' ? node.path : dirName(node.path) || 'files';
    return uploadFolderFor(s.selection, idx);
  };
  const carriesFiles = (e: DragEvent) => !!e.dataTransfer && [...e.dataTransfer.types].includes('Files');
  const target = uploadFolderFor(s.selection, idx);

  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
  const shown = rows.slice(first, last);

  return (
    <section
      class={`pane tree-pane ${dropFolder ? 'drop-over' : ''}`}
      aria-labelledby="tree-heading"
      onDragOver={(e) => {
        if (!carriesFiles(e)) return;
        e.preventDefault();
        e.stopPropagation();
        if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy';
        const f = folderAt(e.target);
        if (f !== dropFolder) setDropFolder(f);
      }}
      onDragLeave={(e) => {
        if (!(e.currentTarget as HTMLElement).contains(e.relatedTarget as Node | null)) setDropFolder(null);
      }}
      onDrop={(e) => {
        if (!carriesFiles(e) || !e.dataTransfer) return;
        e.preventDefault();
        e.stopPropagation();
        const folder = folderAt(e.target);
        setDropFolder(null);
        void droppedFiles(e.dataTransfer).then((files) => uploadFiles(folder, files));
      }}
    >
      <div class="pane-head">
        <h2 id="tree-heading">Workspace</h2>
        <div class="pane-tools">
          <button
            type="button"
            class="icon-button"
            onClick={() => askNewFolder(target)}
            title={`New folder in ${target}`}
            aria-label="New folder"
          >
            <span aria-hidden="true">＋</span>
          </button>
          <button
            type="button"
            class="icon-button"
            onClick={() => picker.current?.click()}
            title={`Upload files into ${target} (or drop them on the tree)`}
            aria-label="Upload files"
          >
            <span aria-hidden="true">⇪</span>
          </button>
          <button
            type="button"
            class="icon-button"
            onClick={() => send({ type: 'refresh' })}
            title="Re-read the workspace"
            aria-label="Refresh workspace"
          >
            ⟳
          </button>
        </div>
        <input
          ref={picker}
          type="file"
          multiple
          hidden
          aria-label="Files to upload"
          onChange={(e) => {
            const input = e.target as HTMLInputElement;
            const files = Array.from(input.files ?? []).map((file) => ({ file, relative: file.name }));
            input.value = '';
            uploadFiles(target, files);
          }}
        />
      </div>
      {dropFolder ? (
        <div class="drop-hint" role="status">
          Drop to upload into <code>{dropFolder}</code>
        </div>
      ) : null}
      <div class="tree-filter">
        <label for="tree-filter" class="sr-only">
          Filter files
        </label>
        <input
          id="tree-filter"
          type="search"
          placeholder="Filter by name"
          value={filter}
          onInput={(e) => setFilter((e.target as HTMLInputElement).value)}
        />
      </div>
      {!idx ? (
        <p class="empty">{treeWaitedTooLong.value ? 'Waiting for the workspace…' : 'Loading the workspace…'}</p>
      ) : idx.root.children.length === 0 ? (
        <p class="empty">
          The workspace folder is empty: drop files here to upload them, or put files into <code>files/</code> beside
          the program. They appear here by themselves.
        </p>
      ) : rows.length === 0 ? (
        <p class="empty">No names match the filter.</p>
      ) : null}
      <div class="tree-scroll" ref={scroller} onScroll={(e) => setScrollTop((e.target as HTMLElement).scrollTop)}>
        {rows.length > 0 ? (
          <div
            role="tree"
            aria-label="Workspace files"
            class="tree"
            style={{ height: px(rows.length * ROW_HEIGHT), position: 'relative' }}
          >
            {shown.map((row, k) => (
              <TreeRow
                key={row.node.path}
                row={row}
                top={(first + k) * ROW_HEIGHT}
                selected={row.node.path === s.selection}
                tabbable={row.node.path === tabStop}
                flash={row.node.path in s.flashes}
                dropTarget={row.node.path === dropFolder}
                kind={row.node.type === 'file' ? fileKind(row.node.path, exists) : null}
                hasTranslation={!!idx?.outputsBySource.has(row.node.path)}
                onKey={(e) => onKey(e, row, first + k)}
                onClick={() => {
                  setFocusPath(row.node.path);
                  if (row.node.type === 'directory') {
                    select(row.node.path);
                    dispatch({ kind: 'expand', path: row.node.path, open: !row.expanded });
                  } else openFile(row.node.path);
                }}
                onMenu={(e) => {
                  e.preventDefault();
                  select(row.node.path);
                  contextMenu.value = { path: row.node.path, x: e.clientX, y: e.clientY };
                }}
              />
            ))}
          </div>
        ) : null}
      </div>
      <UploadList />
      {idx ? (
        <div class="pane-foot">{idx.fileCount === 1 ? '1 file' : `${idx.fileCount.toLocaleString()} files`}</div>
      ) : null}
      {s.selection ? (
        <div class="pane-foot">
          <button type="button" onClick={() => showActions(s.selection!)}>
            Actions for selection…
          </button>
        </div>
      ) : null}
    </section>
  );
}

function TreeRow(p: {
  row: Row;
  top: number;
  selected: boolean;
  tabbable: boolean;
  flash: boolean;
  dropTarget: boolean;
  kind: FileKind | null;
  hasTranslation: boolean;
  onKey: (e: KeyboardEvent) => void;
  onClick: () => void;
  onMenu: (e: MouseEvent) => void;
}) {
  const node: TreeNode = p.row.node;
  const isDir = node.type === 'directory';
  const badge = p.kind ? KIND_BADGE[p.kind] : null;
  const title =
    node.type === 'file'
      ? `${node.path}\n${formatSize(node.size)}, modified ${node.modified.replace('T', ' ').replace(/\.\d+Z$/, ' UTC')}`
      : node.path;
  return (
    <div
      role="treeitem"
      data-path={node.path}
      aria-level={p.row.level}
      aria-setsize={p.row.setSize}
      aria-posinset={p.row.posInSet}
      aria-expanded={isDir ? p.row.expanded : undefined}
      aria-selected={p.selected}
      aria-label={`${node.name}${badge && badge.label !== 'other file' ? `, ${badge.label}` : ''}${p.hasTranslation ? ', has translation' : ''}`}
      tabIndex={p.tabbable ? 0 : -1}
      class={`tree-row ${isDir ? 'dir' : 'file'} ${p.selected ? 'selected' : ''} ${p.flash ? 'flash' : ''} ${p.dropTarget ? 'drop-target' : ''}`}
      style={{ top: px(p.top), paddingLeft: px(8 + (p.row.level - 1) * 16) }}
      title={title}
      onKeyDown={p.onKey}
      onClick={p.onClick}
      onContextMenu={p.onMenu}
    >
      <span class="twisty" aria-hidden="true">
        {isDir ? (p.row.expanded ? '▾' : '▸') : ''}
      </span>
      <span class="name">{node.name}</span>
      {p.hasTranslation ? <span class="dot" aria-hidden="true" title="Has a translation" /> : null}
      {badge && badge.short ? (
        <span class={`kind kind-${p.kind}`} aria-hidden="true">
          {badge.short}
        </span>
      ) : null}
    </div>
  );
}
