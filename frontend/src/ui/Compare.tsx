// Original and translated page together: side by side with one zoom and pan
// for both, or stacked with a wipe between them; holding B shows the
// original in place of the translation.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { px } from './common';
import { isTyping } from './Viewer';

export type CompareMode = 'side' | 'wipe';

interface Size {
  w: number;
  h: number;
}

export function CompareView({
  name,
  originalUrl,
  resultUrl,
  originalNote,
  resultNote,
  actions,
  label,
}: {
  name: string; // the page's file name, for alt texts
  originalUrl: string | null;
  resultUrl: string | null;
  originalNote?: ComponentChildren; // shown when there is no original picture
  resultNote?: ComponentChildren; // shown when there is no result picture
  actions?: ComponentChildren;
  label?: string;
}) {
  const [mode, setMode] = useState<CompareMode>('side');
  const [zoom, setZoom] = useState<number | 'fit'>('fit');
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const [natural, setNatural] = useState<Size | null>(null);
  const [pane, setPane] = useState<Size>({ w: 400, h: 400 });
  const [wipe, setWipe] = useState(50);
  const [holding, setHolding] = useState(false);
  const paneRef = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number; ox: number; oy: number } | null>(null);

  useEffect(() => {
    const el = paneRef.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setPane({ w: el.clientWidth, h: el.clientHeight }));
    ro.observe(el);
    setPane({ w: el.clientWidth, h: el.clientHeight });
    return () => ro.disconnect();
  }, [mode]);

  const fitScale = natural ? Math.min(pane.w / natural.w, pane.h / natural.h) : 1;
  const scale = zoom === 'fit' ? fitScale : zoom;
  // In fit the page is centred; otherwise the offset is the user's pan.
  const pos =
    zoom === 'fit' && natural ? { x: (pane.w - natural.w * scale) / 2, y: (pane.h - natural.h * scale) / 2 } : offset;

  // Zooms about a point of the pane (its centre for keys and buttons).
  const zoomTo = (next: number, cx = pane.w / 2, cy = pane.h / 2) => {
    const s = Math.max(0.05, Math.min(16, next));
    const f = s / scale;
    setOffset({ x: cx - (cx - pos.x) * f, y: cy - (cy - pos.y) * f });
    setZoom(s);
  };
  const actual = () => {
    if (!natural) return setZoom(1);
    setOffset({ x: Math.min(0, (pane.w - natural.w) / 2), y: Math.min(0, (pane.h - natural.h) / 2) });
    setZoom(1);
  };

  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (isTyping(e) || e.ctrlKey || e.altKey || e.metaKey) return;
      if (e.key === 'b' || e.key === 'B') {
        setHolding(true);
        e.preventDefault();
      } else if (e.key === '+' || e.key === '=') zoomTo(scale * 1.25);
      else if (e.key === '-' || e.key === '−') zoomTo(scale * 0.8);
      else if (e.key === '0') setZoom('fit');
      else return;
      e.preventDefault();
    };
    const up = (e: KeyboardEvent) => {
      if (e.key === 'b' || e.key === 'B') setHolding(false);
    };
    const blur = () => setHolding(false);
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
      window.removeEventListener('blur', blur);
    };
  });

  const transform = natural
    ? { width: px(natural.w), height: px(natural.h), transform: `translate(${pos.x}px, ${pos.y}px) scale(${scale})` }
    : undefined;
  const onLoad = (e: Event) => {
    const img = e.target as HTMLImageElement;
    if (!natural || natural.w !== img.naturalWidth || natural.h !== img.naturalHeight)
      setNatural({ w: img.naturalWidth, h: img.naturalHeight });
  };
  // The result is drawn at the original's size, so both line up.
  const original = (cls: string) =>
    originalUrl ? (
      <img
        class={cls}
        src={originalUrl}
        alt={`Original page ${name}`}
        draggable={false}
        onLoad={onLoad}
        style={transform}
      />
    ) : null;
  const result = (cls: string) =>
    resultUrl ? (
      <img
        class={cls}
        src={resultUrl}
        alt={`Translated page ${name}`}
        draggable={false}
        onLoad={originalUrl ? undefined : onLoad}
        style={transform}
      />
    ) : null;

  const panHandlers = {
    onPointerDown: (e: PointerEvent) => {
      if (e.button !== 0) return;
      drag.current = { x: e.clientX, y: e.clientY, ox: pos.x, oy: pos.y };
      (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
    },
    onPointerMove: (e: PointerEvent) => {
      const d = drag.current;
      if (!d) return;
      if (zoom === 'fit') setZoom(scale);
      setOffset({ x: d.ox + e.clientX - d.x, y: d.oy + e.clientY - d.y });
    },
    onPointerUp: () => (drag.current = null),
    onPointerCancel: () => (drag.current = null),
    onWheel: (e: WheelEvent) => {
      if (!e.ctrlKey) return;
      e.preventDefault();
      const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
      zoomTo(scale * (e.deltaY < 0 ? 1.1 : 0.9), e.clientX - r.left, e.clientY - r.top);
    },
  };

  const note = (n: ComponentChildren | undefined, fallback: string) => (
    <div class="compare-note">{n ?? <span class="muted">{fallback}</span>}</div>
  );

  return (
    <div class={`compare ${holding ? 'holding' : ''}`} role="region" aria-label={label ?? `Compare ${name}`}>
      <div class="view-head compare-tools" role="toolbar" aria-label="Compare view">
        <div class="segmented" role="group" aria-label="Layout">
          <button type="button" aria-pressed={mode === 'side'} onClick={() => setMode('side')}>
            Side by side
          </button>
          <button type="button" aria-pressed={mode === 'wipe'} onClick={() => setMode('wipe')}>
            Wipe
          </button>
        </div>
        <button type="button" onClick={() => setZoom('fit')} aria-pressed={zoom === 'fit'}>
          Fit
        </button>
        <button type="button" onClick={actual} aria-pressed={zoom === 1}>
          100 %
        </button>
        <button type="button" onClick={() => zoomTo(scale * 0.8)} aria-label="Zoom out">
          −
        </button>
        <button type="button" onClick={() => zoomTo(scale * 1.25)} aria-label="Zoom in">
          +
        </button>
        <span class="muted zoom-level" data-testid="compare-zoom">
          {Math.round(scale * 100)} %
        </span>
        <button
          type="button"
          aria-pressed={holding}
          title="Or hold the B key"
          onPointerDown={() => setHolding(true)}
          onPointerUp={() => setHolding(false)}
          onPointerLeave={() => setHolding(false)}
          onKeyDown={(e) => {
            if (e.key === ' ' || e.key === 'Enter') {
              e.preventDefault();
              setHolding(true);
            }
          }}
          onKeyUp={() => setHolding(false)}
        >
          Hold for original (B)
        </button>
        {actions}
      </div>
      {mode === 'wipe' ? (
        <div class="wipe-control">
          <label for="wipe-slider">Wipe: original on the left, translation on the right</label>
          <input
            id="wipe-slider"
            type="range"
            min={0}
            max={100}
            value={wipe}
            onInput={(e) => setWipe(Number((e.target as HTMLInputElement).value))}
          />
        </div>
      ) : null}
      {mode === 'side' ? (
        <div class="compare-panes">
          <figure class="compare-pane">
            <figcaption>Original</figcaption>
            <div class="stage" ref={paneRef} data-testid="pane-original" {...panHandlers}>
              {original('page-img') ?? note(originalNote, 'Loading…')}
            </div>
          </figure>
          <figure class="compare-pane">
            <figcaption>{holding ? 'Original (held)' : 'Translated'}</figcaption>
            <div class="stage" data-testid="pane-result" {...panHandlers}>
              {holding ? original('page-img') : (result('page-img') ?? note(resultNote, 'No result yet'))}
            </div>
          </figure>
        </div>
      ) : (
        <div class="compare-panes">
          <div class="compare-pane">
            <div class="stage" ref={paneRef} data-testid="pane-wipe" {...panHandlers}>
              <div class="layer">{result('page-img') ?? note(resultNote, 'No result yet')}</div>
              <div class="layer" style={{ clipPath: holding ? 'none' : `inset(0 ${100 - wipe}% 0 0)` }}>
                {original('page-img')}
              </div>
              {!holding ? <div class="wipe-line" style={{ left: `${wipe}%` }} aria-hidden="true" /> : null}
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
