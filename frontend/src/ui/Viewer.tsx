import { useEffect, useRef, useState } from 'preact/hooks';
import { px } from './common';
import { state, treeIndex, dispatch, translator } from '../store';
import { baseName, viewKind, fileUrl, extension, isBilingualOutput } from '../paths';
import { existingOutputs } from '../tree';
import { useFileBlobUrl, useFileText } from './fetchFile';
import { TextView, downloadBaseName } from './TextView';
import { ErrorText, Notice } from './common';
import { sideBySide, openFile, startBook } from './commands';
import { BookCard } from './BookPanel';
import { ProgressTable } from './ProgressTable';
import { viewerExtensions, tabLabelExtensions } from './extensions';

function tabLabel(path: string): string {
  for (const f of tabLabelExtensions) {
    const l = f(path);
    if (l) return l;
  }
  return baseName(path);
}

export function Viewer() {
  const s = state.value;
  const active = s.activeTab;
  return (
    <section class="pane viewer" aria-labelledby="viewer-heading" id="main">
      <h2 id="viewer-heading" class="sr-only">
        Viewer
      </h2>
      <div class="tabs" role="tablist" aria-label="Open files">
        {s.tabs.map((p) => (
          <div class={`tab ${p === active ? 'active' : ''}`} key={p}>
            <button
              type="button"
              role="tab"
              aria-selected={p === active}
              id={`tab-${p}`}
              title={p}
              onClick={() => dispatch({ kind: 'open_tab', path: p })}
            >
              {tabLabel(p)}
            </button>
            <button
              type="button"
              class="close"
              aria-label={`Close ${tabLabel(p)}`}
              onClick={() => dispatch({ kind: 'close_tab', path: p })}
            >
              ×
            </button>
          </div>
        ))}
      </div>
      <div
        class="viewer-body"
        role={active ? 'tabpanel' : undefined}
        aria-label={active ? tabLabel(active) : undefined}
      >
        {active ? <FileView path={active} key={active} /> : <Welcome />}
      </div>
    </section>
  );
}

function Welcome() {
  return (
    <div class="welcome">
      <h3>Nothing open</h3>
      <p>
        Choose a file in the workspace tree to view it. Text files and books can be translated from the action panel on
        the right; short texts in “Translate text”.
      </p>
    </div>
  );
}

function FileView({ path }: { path: string }) {
  const idx = treeIndex.value;
  const node = idx?.byPath.get(path);
  const version = state.value.fileVersions[path] ?? 0;
  // Extensions come first: some of their tabs are not workspace files.
  for (const ext of viewerExtensions) {
    const view = ext(path);
    if (view) return view;
  }
  if (idx && !node) {
    return <Notice tone="warn">{path} is no longer in the workspace.</Notice>;
  }
  const kind = viewKind(path);
  switch (kind) {
    case 'image':
      return <ImageView path={path} version={version} />;
    case 'no-preview-image':
      return (
        <Notice>
          No preview: the server does not serve this type ({extension(path)}). The page can still be translated.
        </Notice>
      );
    case 'text':
      return <TextFileView path={path} version={version} />;
    case 'progress':
      return <ProgressTable path={path} version={version} />;
    case 'book':
      return (
        <div class="book-view">
          <BookCard path={path} onStart={() => startBook(path)} readOnly />
        </div>
      );
    case 'media':
      return <MediaView path={path} version={version} />;
    case 'embed':
      // Workspace pages run no scripts; the browser's PDF viewer needs an unsandboxed frame.
      return extension(path) === 'pdf' ? (
        <iframe class="embed" title={`Preview of ${baseName(path)}`} src={fileUrl(path)} />
      ) : (
        <iframe class="embed" title={`Preview of ${baseName(path)}`} src={fileUrl(path)} sandbox="" />
      );
    case 'raw':
      return <RawView path={path} version={version} />;
    case 'unlisted':
      return <Notice>This file type cannot be previewed.</Notice>;
  }
}

function TextFileView({ path, version }: { path: string; version: number }) {
  const idx = treeIndex.value;
  const tr = translator.value;
  // The counterpart: this file's translation, or the source of this output.
  const outs = idx ? existingOutputs(idx, path) : {};
  const source = idx?.sourceByOutput.get(path);
  // A bilingual output holds both texts: its lines pair with no other file's.
  const pairable = (p: string | undefined) => (p && !isBilingualOutput(p) ? p : undefined);
  const pairPath = isBilingualOutput(path)
    ? undefined
    : (pairable(outs.single) ??
      pairable(outs.folder) ??
      (source && extension(source) === extension(path) ? source : undefined));
  const wantPair = sideBySide.value[path] ?? !!pairPath;
  const showPair = wantPair && !!pairPath;
  const isOutput = !!source && pairPath === source;
  const pairVersion = pairPath ? (state.value.fileVersions[pairPath] ?? 0) : 0;
  const main = useFileText(path, version);
  const other = useFileText(showPair ? pairPath! : null, pairVersion);
  if (main.error) return <ErrorText text={`Could not load ${path}: ${main.error}`} />;
  if (main.data === null || (showPair && other.data === null && !other.error)) return <p class="muted">Loading…</p>;
  const original = isOutput ? (other.data ?? '') : main.data;
  const translation = showPair ? (isOutput ? main.data : (other.data ?? '')) : null;
  return (
    <div class="text-file">
      <div class="view-head">
        <strong>{path}</strong>
        {pairPath ? (
          <label class="toggle">
            <input
              type="checkbox"
              checked={showPair}
              onChange={(e) =>
                (sideBySide.value = { ...sideBySide.value, [path]: (e.target as HTMLInputElement).checked })
              }
            />
            Side by side with {isOutput ? 'original' : 'translation'} <code>{baseName(pairPath)}</code>
          </label>
        ) : null}
        {pairPath ? (
          <button type="button" onClick={() => openFile(pairPath)}>
            Open {isOutput ? 'original' : 'translation'}
          </button>
        ) : null}
      </div>
      {other.error ? <ErrorText text={`Could not load ${pairPath}: ${other.error}`} /> : null}
      <TextView
        original={original}
        translation={translation}
        sourceLang={tr?.source}
        targetLang={tr?.target}
        label={showPair ? `${baseName(path)} side by side` : `Contents of ${baseName(path)}`}
        downloadBase={downloadBaseName(isOutput && source ? source : path)}
      />
    </div>
  );
}

function RawView({ path, version }: { path: string; version: number }) {
  const t = useFileText(path, version);
  if (t.error) return <ErrorText text={`Could not load ${path}: ${t.error}`} />;
  if (t.data === null) return <p class="muted">Loading…</p>;
  return (
    <pre class="raw" tabIndex={0} aria-label={`Contents of ${baseName(path)}`}>
      {t.data.length > 2_000_000 ? t.data.slice(0, 2_000_000) + '\n…' : t.data}
    </pre>
  );
}

function MediaView({ path, version }: { path: string; version: number }) {
  const blob = useFileBlobUrl(path, version);
  if (blob.error) return <ErrorText text={`Could not load ${path}: ${blob.error}`} />;
  if (!blob.data) return <p class="muted">Loading…</p>;
  const e = extension(path);
  return e === 'mp4' ? (
    <video controls src={blob.data} aria-label={baseName(path)} />
  ) : (
    <audio controls src={blob.data} aria-label={baseName(path)} />
  );
}

// Zoom: fit, 100 %, +/-, Ctrl+wheel; pan by dragging.
export function ImageView({ path, version }: { path: string; version: number }) {
  const blob = useFileBlobUrl(path, version);
  const [zoom, setZoom] = useState<number | 'fit'>('fit');
  const [natural, setNatural] = useState<{ w: number; h: number } | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; left: number; top: number } | null>(null);

  const fitScale = () => {
    const el = box.current;
    if (!el || !natural) return 1;
    return Math.min(1, el.clientWidth / natural.w, el.clientHeight / natural.h);
  };
  const scale = zoom === 'fit' ? fitScale() : zoom;
  const zoomBy = (f: number) => setZoom(Math.max(0.05, Math.min(16, scale * f)));

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTyping(e)) return;
      if (!box.current || !document.body.contains(box.current)) return;
      if (e.key === '+' || e.key === '=') zoomBy(1.25);
      else if (e.key === '-' || e.key === '−') zoomBy(0.8);
      else if (e.key === '0') setZoom('fit');
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  if (blob.error) return <ErrorText text={`Could not load ${path}: ${blob.error}`} />;
  return (
    <div class="image-view">
      <div class="view-head" role="toolbar" aria-label="Zoom">
        <strong>{path}</strong>
        <button type="button" onClick={() => setZoom('fit')} aria-pressed={zoom === 'fit'}>
          Fit
        </button>
        <button type="button" onClick={() => setZoom(1)} aria-pressed={zoom === 1}>
          100 %
        </button>
        <button type="button" onClick={() => zoomBy(0.8)} aria-label="Zoom out">
          −
        </button>
        <button type="button" onClick={() => zoomBy(1.25)} aria-label="Zoom in">
          +
        </button>
        <span class="muted">
          {Math.round(scale * 100)} %{natural ? ` · ${natural.w} × ${natural.h}` : ''}
        </span>
      </div>
      <div
        class="image-box"
        ref={box}
        onWheel={(e) => {
          if (!e.ctrlKey) return;
          e.preventDefault();
          zoomBy(e.deltaY < 0 ? 1.1 : 0.9);
        }}
        onPointerDown={(e) => {
          const el = box.current!;
          drag.current = { x: e.clientX, y: e.clientY, left: el.scrollLeft, top: el.scrollTop };
          el.setPointerCapture(e.pointerId);
        }}
        onPointerMove={(e) => {
          const d = drag.current;
          if (!d) return;
          const el = box.current!;
          el.scrollLeft = d.left - (e.clientX - d.x);
          el.scrollTop = d.top - (e.clientY - d.y);
        }}
        onPointerUp={() => (drag.current = null)}
      >
        {blob.data ? (
          <img
            src={blob.data}
            alt={`Original page ${baseName(path)}`}
            draggable={false}
            onLoad={(e) => {
              const img = e.target as HTMLImageElement;
              setNatural({ w: img.naturalWidth, h: img.naturalHeight });
            }}
            style={natural ? { width: px(natural.w * scale), height: px(natural.h * scale) } : undefined}
          />
        ) : (
          <p class="muted">Loading…</p>
        )}
      </div>
    </div>
  );
}

export function isTyping(e: Event): boolean {
  const t = e.target as HTMLElement | null;
  if (!t) return false;
  const tag = t.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || t.isContentEditable;
}
