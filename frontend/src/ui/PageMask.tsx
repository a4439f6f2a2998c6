// The page editor's text mask: the selected block's mask drawn in colour
// over the page, a brush that adds to it or erases from it, and the tools
// that go with it (cleaning, brush, clean the block again).
import { useEffect, useRef } from 'preact/hooks';
import type { RefObject } from 'preact';
import { CLEANING_MODES, cleaningOf } from '../manga';
import { MASK_COLOUR, coveredPixels, encodeGreyPng, greyFromOverlay, overlayFromGrey, toBase64 } from '../mask';
import {
  BRUSH_MAX,
  BRUSH_MIN,
  type Brush,
  type MaskView,
  type PageEditAction,
  type PageEditState,
  cleaningOfDoc,
} from '../pageEdit';
import type { CleaningMode } from '../protocol';
import { state } from '../store';
import { px, useId } from './common';

const UNDO_STEPS = 30;
const FILL_HINT = 'Filling paints the whole box: choose another cleaning to edit the text mask';

// Paints one mask on its canvas: the canvas is the block's mask area at page
// resolution, the mask its alpha.
export class MaskPainter {
  private readonly ctx: CanvasRenderingContext2D;
  private undoStack: ImageData[] = [];
  private last: [number, number] | null = null;

  constructor(
    readonly canvas: HTMLCanvasElement,
    private readonly cursor: HTMLElement | null,
  ) {
    this.ctx = canvas.getContext('2d', { willReadFrequently: true })!;
  }

  // The server's mask (a base64 PNG, white on text) as the canvas.
  async load(png: string): Promise<void> {
    const img = new Image();
    img.src = 'data:image/png;base64,' + png;
    await img.decode();
    const { width, height } = this.canvas;
    this.ctx.globalCompositeOperation = 'source-over';
    this.ctx.clearRect(0, 0, width, height);
    this.ctx.drawImage(img, 0, 0, width, height);
    const pixels = this.ctx.getImageData(0, 0, width, height);
    pixels.data.set(overlayFromGrey(pixels.data));
    this.ctx.putImageData(pixels, 0, 0);
    this.undoStack = [];
  }

  get stroking(): boolean {
    return this.last !== null;
  }
  get canUndo(): boolean {
    return this.undoStack.length > 0;
  }

  // A stroke starts at (x, y) in the area's pixels.
  begin(x: number, y: number, brush: Brush): void {
    const { width, height } = this.canvas;
    this.undoStack = [...this.undoStack.slice(1 - UNDO_STEPS), this.ctx.getImageData(0, 0, width, height)];
    const c = this.ctx;
    c.globalCompositeOperation = brush.mode === 'add' ? 'source-over' : 'destination-out';
    c.fillStyle = c.strokeStyle = `rgb(${MASK_COLOUR.join(',')})`;
    c.lineWidth = brush.size;
    c.lineCap = c.lineJoin = 'round';
    c.beginPath();
    c.arc(x, y, brush.size / 2, 0, Math.PI * 2);
    c.fill();
    this.last = [x, y];
  }

  extend(x: number, y: number): void {
    if (!this.last) return;
    const c = this.ctx;
    c.beginPath();
    c.moveTo(this.last[0], this.last[1]);
    c.lineTo(x, y);
    c.stroke();
    this.last = [x, y];
  }

  // The stroke ends; the brush's soft edge is made what the server will
  // read, so the mask shown is the mask sent.
  end(): void {
    if (!this.last) return;
    this.last = null;
    const { width, height } = this.canvas;
    const pixels = this.ctx.getImageData(0, 0, width, height);
    const grey = greyFromOverlay(pixels.data);
    const rgba = new Uint8ClampedArray(grey.length * 4);
    for (let p = 0; p < grey.length; p++) rgba[p * 4] = grey[p];
    pixels.data.set(overlayFromGrey(rgba));
    this.ctx.globalCompositeOperation = 'source-over';
    this.ctx.putImageData(pixels, 0, 0);
  }

  undo(): boolean {
    const before = this.undoStack.pop();
    if (!before) return false;
    this.ctx.putImageData(before, 0, 0);
    return true;
  }

  // The strokes so far are the mask the server has: they are no longer undone.
  settle(): void {
    this.undoStack = [];
  }

  covered(): number {
    const { width, height } = this.canvas;
    return coveredPixels(this.ctx.getImageData(0, 0, width, height).data);
  }

  // The mask as the server takes it: a grey PNG, white on text, base64.
  async greyPng(): Promise<string> {
    const { width, height } = this.canvas;
    const grey = greyFromOverlay(this.ctx.getImageData(0, 0, width, height).data);
    return toBase64(await encodeGreyPng(grey, width, height));
  }

  // The brush outline at (x, y) in stage pixels, or hidden.
  showCursor(at: [number, number] | null, diameter: number, mode: Brush['mode']): void {
    const el = this.cursor;
    if (!el) return;
    el.hidden = !at;
    if (!at) return;
    const d = Math.max(4, diameter);
    el.style.width = el.style.height = px(d);
    el.style.transform = `translate(${at[0] - d / 2}px, ${at[1] - d / 2}px)`;
    el.classList.toggle('erase', mode === 'erase');
  }
}

// The mask over its area of the page, with the original page beneath it so
// the text it covers can be seen.
export function MaskLayer({
  view,
  scale,
  originalUrl,
  pageSize,
  painter,
  onReady,
}: {
  view: MaskView;
  scale: number;
  originalUrl: string | null; // shown beneath the mask when given
  pageSize: [number, number];
  painter: RefObject<MaskPainter | null>;
  onReady: (covered: number) => void;
}) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const cursorRef = useRef<HTMLDivElement>(null);
  const [x1, y1, x2, y2] = view.area;
  const w = x2 - x1;
  const h = y2 - y1;

  useEffect(() => {
    const p = new MaskPainter(canvasRef.current!, cursorRef.current);
    painter.current = p;
    let live = true;
    p.load(view.png).then(
      () => live && onReady(p.covered()),
      () => live && onReady(-1),
    );
    return () => {
      live = false;
      if (painter.current === p) painter.current = null;
    };
  }, [view.png, w, h]);

  const place = { left: px(x1 * scale), top: px(y1 * scale), width: px(w * scale), height: px(h * scale) };
  return (
    <>
      {originalUrl ? (
        <div
          class="mask-original"
          aria-hidden="true"
          style={{
            ...place,
            backgroundImage: `url("${originalUrl}")`,
            backgroundSize: `${px(pageSize[0] * scale)} ${px(pageSize[1] * scale)}`,
            backgroundPosition: `${px(-x1 * scale)} ${px(-y1 * scale)}`,
          }}
        />
      ) : null}
      <canvas
        ref={canvasRef}
        class={`mask-canvas ${scale > 1.5 ? 'pixels' : ''}`}
        width={w}
        height={h}
        style={place}
        data-testid="mask-canvas"
        role="img"
        aria-label={`${view.edited ? 'Drawn' : 'Found'} text mask of block ${view.index + 1}`}
      />
      <div class={`mask-area ${y1 * scale < 20 ? 'tag-inside' : ''}`} style={place}>
        <span class="mask-tag" data-testid="mask-state">
          {view.edited ? 'Drawn' : 'Found'} mask of block {view.index + 1}
          {view.painted ? ' · strokes not applied' : ''}
        </span>
      </div>
      <div class="brush-cursor" ref={cursorRef} hidden aria-hidden="true" />
    </>
  );
}

// The editor's cleaning choice, short for the toolbar; the long labels
// say what each does.
const CLEANING_SHORT: Record<CleaningMode, string> = { auto: 'Auto', fill: 'Fill', inpaint: 'Inpaint', model: 'Model' };

// How the page is cleaned, and the switch that shows the selected block's
// mask: in the editor's toolbar.
export function MaskSwitch({ ed, dispatch }: { ed: PageEditState; dispatch: (a: PageEditAction) => void }) {
  const cleaningId = useId('editor-cleaning');
  const cleaning = cleaningOfDoc(ed.doc);
  const engines = state.value.manga?.engines;
  const off = cleaning === 'fill' || ed.selected === null;
  return (
    <>
      <span class="inline-field">
        <label for={cleaningId}>Cleaning</label>
        <select
          id={cleaningId}
          value={cleaning}
          title="How the text is taken off the page at the next re-render"
          onChange={(e) => dispatch({ kind: 'cleaning', cleaning: cleaningOf((e.target as HTMLSelectElement).value) })}
        >
          {CLEANING_MODES.map((c) => (
            <option key={c.value} value={c.value} title={c.label}>
              {CLEANING_SHORT[c.value]}
              {c.value === 'model' && engines && !engines.inpainter ? ' (built-in)' : ''}
            </option>
          ))}
        </select>
      </span>
      <button
        type="button"
        aria-pressed={ed.showMask}
        disabled={!ed.showMask && off}
        onClick={() => dispatch({ kind: 'show_mask', on: !ed.showMask })}
        title={
          cleaning === 'fill'
            ? FILL_HINT
            : ed.selected === null
              ? 'Select a block to see its text mask'
              : 'The pixels the cleaning takes off the selected block, painted over the page (Esc hides it)'
        }
      >
        Show mask
      </button>
    </>
  );
}

// The brush and what to do with the mask, under the toolbar while the mask
// is shown; with a page that is filled, why there is none.
export function MaskTools({
  ed,
  dispatch,
  showOriginal,
  hasOriginal,
  onShowOriginal,
  onZoomToBlock,
  onClean,
  onUseFound,
}: {
  ed: PageEditState;
  dispatch: (a: PageEditAction) => void;
  showOriginal: boolean;
  hasOriginal: boolean;
  onShowOriginal: (on: boolean) => void;
  onZoomToBlock: () => void;
  onClean: () => void;
  onUseFound: () => void;
}) {
  const sizeId = useId('brush-size');
  const { selected, mask, brush, busy } = ed;
  if (cleaningOfDoc(ed.doc) === 'fill')
    return selected === null ? null : (
      <p class="muted mask-hint" data-testid="mask-hint">
        {FILL_HINT}
      </p>
    );
  if (!ed.showMask) return null;
  const block = selected === null ? null : ed.history.present[selected];
  return (
    <div class="view-head mask-tools" role="toolbar" aria-label="Text mask">
      <span class="segmented" role="group" aria-label="Brush">
        {(
          [
            ['add', 'Add to mask', 'Paint where there is text to take off'],
            ['erase', 'Erase from mask', 'Paint where the page must stay as drawn'],
          ] as const
        ).map(([mode, label, title]) => (
          <button
            key={mode}
            type="button"
            aria-pressed={brush.mode === mode}
            onClick={() => dispatch({ kind: 'brush', brush: { mode } })}
            title={`${title} (X swaps)`}
          >
            {label}
          </button>
        ))}
      </span>
      <span class="inline-field brush-size">
        <label for={sizeId}>Brush size</label>
        <input
          id={sizeId}
          type="range"
          min={BRUSH_MIN}
          max={BRUSH_MAX}
          value={brush.size}
          title="[ and ] change it"
          onInput={(e) => dispatch({ kind: 'brush', brush: { size: Number((e.target as HTMLInputElement).value) } })}
        />
        <output for={sizeId} class="brush-value">
          {brush.size} px
        </output>
      </span>
      {hasOriginal ? (
        <button
          type="button"
          aria-pressed={showOriginal}
          onClick={() => onShowOriginal(!showOriginal)}
          title="The original page under the mask, to see the text it covers; off: the re-rendered page"
        >
          Original beneath
        </button>
      ) : null}
      <button type="button" onClick={onZoomToBlock} disabled={!mask} title="Zoom the page to this block">
        Zoom to block
      </button>
      <button
        type="button"
        class="primary"
        onClick={onClean}
        disabled={!mask || !!busy}
        title="Re-render the page, cleaning this block with the mask as shown"
      >
        Clean block again
      </button>
      {block?.mask_edited ? (
        <button
          type="button"
          onClick={onUseFound}
          disabled={!!busy}
          title="Forget the drawn mask and clean with the one found"
        >
          Use found mask
        </button>
      ) : null}
      {!mask ? <span class="muted mask-state">Loading the mask…</span> : null}
    </div>
  );
}
