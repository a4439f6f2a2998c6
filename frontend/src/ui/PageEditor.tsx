// The page editor: the translated page with its text boxes over it and the
// list of blocks beside it in reading order. Texts, boxes, roles, the order
// and styles are edited here and the page is typeset again by the server (no
// detection, OCR or translation); the whole page can be translated again in
// its edited order. A block's text mask can be shown, painted and used to
// clean the block again.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { ServerMessage, MangaPageErrorMsg, MangaPageMessage, MangaPageRenderedMsg } from '../protocol';
import { request, failureOf, state } from '../store';
import {
  type BoxXyxy,
  type PageBlock,
  type PageEditAction,
  type PageEditState,
  initialPageEdit,
  pageFailure,
  reducePageEdit,
  clampBox,
  moveBox,
  resizeBox,
  exportJson,
  exportText,
  importTexts,
  leftAsDrawn,
  cleaningOfDoc,
  withoutDrawnMask,
  ZOOM_MAX,
  type EditedPage,
  pageTarget,
  blockPageTarget,
  isReplyAbout,
} from '../pageEdit';
import { ErrorText, Notice, Spinner, px } from './common';
import { PageBlocks, roleLabel } from './PageBlocks';
import { MaskLayer, MaskSwitch, MaskTools, type MaskPainter } from './PageMask';
import { isTyping } from './Viewer';
import { editingPage, drawerOpen } from './commands';
import { baseName } from '../paths';
import { pageChangedSince } from '../proofread';

const TRANSLATING_PAGE = 'Translating the page again…';
const ZOOM_STEP = 1.25;

type Drag =
  | { kind: 'move' | 'resize'; index: number; startX: number; startY: number; box: BoxXyxy }
  | { kind: 'draw'; startX: number; startY: number; box: BoxXyxy };

function replyFor<T extends MangaPageMessage['type']>(type: T, page: EditedPage) {
  return (m: ServerMessage): m is Extract<ServerMessage, { type: T }> | MangaPageErrorMsg =>
    (m.type === type || m.type === 'manga_page_error') && isReplyAbout(page, m as MangaPageMessage);
}

function download(name: string, text: string, mime: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: mime }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

// The editor's state, reduced at once on each action: a click can follow an
// input event before the editor has rendered it, and must see that edit.
function usePageEdit(): [PageEditState, (a: PageEditAction) => void, { readonly current: PageEditState }] {
  const latest = useRef<PageEditState | null>(null);
  latest.current ??= initialPageEdit();
  const [, setRenders] = useState(0);
  const dispatch = (a: PageEditAction) => {
    const next = reducePageEdit(latest.current!, a);
    if (next === latest.current) return;
    latest.current = next;
    setRenders((n) => n + 1);
  };
  return [latest.current, dispatch, latest as { readonly current: PageEditState }];
}

export function PageEditor({
  path,
  volumePage,
  resultPath,
  resultUrl,
  originalUrl = null,
  onClose,
}: {
  path: string; // the page's file, or the volume holding it
  volumePage?: { index: number; name: string }; // a page of the volume at `path`
  resultPath?: string;
  resultUrl: string | null;
  originalUrl?: string | null;
  onClose: () => void;
}) {
  const [ed, dispatch, latest] = usePageEdit();
  const { doc, selected, error, busy, drawing, fit, zoom, mask, brush } = ed;
  const blocks = ed.history.present;
  const stageRef = useRef<HTMLDivElement>(null);
  const pageRef = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const [dragBox, setDragBox] = useState<BoxXyxy | null>(null);
  // The room for the page: it fills the width (scrolling down a tall page)
  // or shows whole.
  const [room, setRoom] = useState<[number, number]>([600, 600]);
  const fileInput = useRef<HTMLInputElement>(null);
  // Counts arrow key presses: a held key moves a box in one undo step.
  const nudges = useRef(0);
  const painter = useRef<MaskPainter | null>(null);
  // Draws the editor again after a stroke (for Undo stroke).
  const [, setStrokes] = useState(0);
  const stroked = () => setStrokes((n) => n + 1);
  const [showOriginal, setShowOriginal] = useState(true);
  // Where the page scrolls to once it is drawn at a new zoom.
  const scrollTo = useRef<BoxXyxy | null>(null);
  // The block whose mask is being fetched.
  const fetchingMask = useRef<number | null>(null);
  // When the document was loaded, and a count to load it again.
  const loadedAt = useRef(0);
  const [loads, setLoads] = useState(0);

  useEffect(() => {
    let live = true;
    // A folder run into an output folder keeps the document beside its result.
    const load = (p: EditedPage, fallback?: string): void => {
      request({ type: 'get_manga_page', ...pageTarget(p) }, replyFor('manga_page', p)).then(
        (m) => {
          if (!live) return;
          if (m.type !== 'manga_page_error') {
            loadedAt.current = Date.now();
            dispatch({ kind: 'loaded', page: m.page });
          } else if (fallback) load({ file: fallback });
          else dispatch({ kind: 'failed', error: pageFailure(m) });
        },
        (e: Error) => live && dispatch({ kind: 'failed', error: failureOf(e) }),
      );
    };
    load(volumePage ? { volume: path, index: volumePage.index } : { file: path }, resultPath);
    return () => {
      live = false;
    };
  }, [path, volumePage?.index, loads]);

  useEffect(() => {
    const el = pageRef.current;
    if (!el) return;
    const measure = () => setRoom([el.clientWidth, el.clientHeight]);
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    measure();
    return () => ro.disconnect();
  }, [doc !== null]);

  // The page takes the side pane's room while it is edited.
  useEffect(() => {
    editingPage.value = true;
    drawerOpen.value = false;
    return () => {
      editingPage.value = false;
    };
  }, []);

  const target: EditedPage = volumePage
    ? { volume: path, index: volumePage.index }
    : { file: doc?.source_path || path };
  const fitScale = doc
    ? Math.max(0.05, fit === 'page' ? Math.min(room[0] / doc.width, room[1] / doc.height) : room[0] / doc.width)
    : 1;
  const scale = fitScale * zoom;
  // Strokes go on the mask while it is shown; boxes stay where they are.
  const painting = ed.showMask && cleaningOfDoc(doc) !== 'fill';
  // Undo takes back strokes on the mask before any other edit.
  const undoesStroke = painting && !!painter.current?.canUndo && !busy;

  useLayoutEffect(() => {
    const area = scrollTo.current;
    const el = pageRef.current;
    const stage = stageRef.current;
    if (!area || !el || !stage) return;
    scrollTo.current = null;
    const p = el.getBoundingClientRect();
    const st = stage.getBoundingClientRect();
    const x = st.left - p.left + el.scrollLeft + ((area[0] + area[2]) / 2) * scale;
    const y = st.top - p.top + el.scrollTop + ((area[1] + area[3]) / 2) * scale;
    el.scrollTo({ left: x - el.clientWidth / 2, top: y - el.clientHeight / 2 });
  });

  const zoomTo = (z: number, around?: BoxXyxy) => {
    const z2 = Math.max(1, Math.min(ZOOM_MAX, z));
    if (around) scrollTo.current = around;
    else if (doc) {
      // Keep the middle of what is in view where it is.
      const el = pageRef.current;
      const st = stageRef.current;
      if (el && st) {
        const p = el.getBoundingClientRect();
        const r = st.getBoundingClientRect();
        const cx = (p.left + el.clientWidth / 2 - r.left) / scale;
        const cy = (p.top + el.clientHeight / 2 - r.top) / scale;
        scrollTo.current = [cx, cy, cx, cy];
      }
    }
    dispatch({ kind: 'zoom', zoom: z2 });
  };

  // The block's area about half the room, at most 8 screen pixels a page pixel.
  const zoomToBlock = () => {
    if (!mask) return;
    const [x1, y1, x2, y2] = mask.area;
    const want = Math.min(8, (room[0] * 0.5) / (x2 - x1), (room[1] * 0.5) / (y2 - y1));
    zoomTo(want / fitScale, mask.area);
  };

  // A block's mask, asked for with the page as edited, so the index is the
  // one in the list and the box the one it has now.
  const fetchMask = async (index: number): Promise<void> => {
    const { doc: d, history } = latest.current;
    const box = history.present[index]?.box;
    if (!d || !box) return;
    fetchingMask.current = index;
    try {
      const m = await request(
        { type: 'get_manga_page_mask', ...blockPageTarget(target), index, page: { ...d, blocks: history.present } },
        replyFor('manga_page_mask', target),
      );
      if (m.type !== 'manga_page_error')
        return dispatch({ kind: 'mask_loaded', index: m.index, box, area: m.area, png: m.mask, edited: m.edited });
      dispatch({ kind: 'failed', error: pageFailure(m) });
    } catch (e) {
      dispatch({ kind: 'failed', error: failureOf(e) });
    } finally {
      fetchingMask.current = null;
    }
    dispatch({ kind: 'show_mask', on: false });
  };

  // The selected block's mask, fetched when it is wanted and not shown.
  useEffect(() => {
    if (!doc || !ed.showMask || selected === null || mask || busy || fetchingMask.current !== null) return;
    dispatch({ kind: 'busy', label: `Loading the mask of block ${selected + 1}…` });
    void fetchMask(selected).finally(() => dispatch({ kind: 'idle' }));
  });

  const onMaskReady = (covered: number) => {
    stroked();
    if (covered < 0) {
      dispatch({ kind: 'failed', error: { text: 'The mask sent by the server could not be read as a picture' } });
      dispatch({ kind: 'show_mask', on: false });
    }
  };

  // Typesets the page again with `blocks` (and masks drawn anew) and shows
  // it; the reply, or null when it failed (the failure is shown).
  const renderPage = async (
    blocks: PageBlock[],
    status: (reply: MangaPageRenderedMsg, ms: number) => string,
    drawn?: () => Promise<{ index: number; mask: string }[]>,
  ): Promise<MangaPageRenderedMsg | null> => {
    const started = performance.now();
    try {
      const masks = drawn ? await drawn() : undefined;
      const reply = await request(
        {
          type: 'render_manga_page',
          ...pageTarget(target),
          page: { ...latest.current.doc!, blocks },
          ...(masks ? { masks } : {}),
        },
        replyFor('manga_page_rendered', target),
      );
      if (reply.type === 'manga_page_error') {
        dispatch({ kind: 'failed', error: pageFailure(reply) });
        return null;
      }
      dispatch({
        kind: 'rendered',
        page: reply.page,
        image: 'data:image/jpeg;base64,' + reply.image,
        status: status(reply, Math.round(performance.now() - started)),
      });
      return reply;
    } catch (e) {
      dispatch({ kind: 'failed', error: failureOf(e) });
      return null;
    }
  };

  // Renders the page with the shown mask as the block's drawn one.
  const cleanBlock = async () => {
    const m = latest.current.mask;
    const p = painter.current;
    if (!doc || !m || !p) return;
    dispatch({ kind: 'busy', label: `Cleaning block ${m.index + 1} again…` });
    try {
      const reply = await renderPage(
        latest.current.history.present,
        (_, ms) => `Cleaned block ${m.index + 1} again with the drawn mask in ${ms} ms`,
        async () => [{ index: m.index, mask: await p.greyPng() }],
      );
      if (reply) {
        dispatch({ kind: 'mask_applied' });
        p.settle();
        stroked();
      }
    } finally {
      dispatch({ kind: 'idle' });
    }
  };

  // Forgets the drawn mask of the selected block: the page is rendered with
  // the one found, which is then shown.
  const useFoundMask = async () => {
    const index = latest.current.selected;
    if (!doc || index === null) return;
    const sent = latest.current.history.present.map((b, i) => (i === index ? withoutDrawnMask(b) : b));
    dispatch({ kind: 'busy', label: `Cleaning block ${index + 1} with the mask found…` });
    try {
      const reply = await renderPage(sent, () => `Block ${index + 1} is cleaned with the mask found again`);
      if (reply) {
        // Shown afresh: the mask found.
        dispatch({ kind: 'show_mask', on: false });
        dispatch({ kind: 'show_mask', on: true });
        await fetchMask(index);
      }
    } finally {
      dispatch({ kind: 'idle' });
    }
  };

  const undoStroke = () => {
    const p = painter.current;
    if (!p?.undo()) return;
    stroked();
    if (!p.canUndo) dispatch({ kind: 'mask_painted', painted: false });
  };

  const rerender = async () => {
    if (!doc) return;
    dispatch({ kind: 'busy', label: 'Re-rendering…' });
    try {
      await renderPage(
        latest.current.history.present,
        (reply, ms) => `Re-rendered in ${ms} ms${reply.output_path ? `, saved as ${baseName(reply.output_path)}` : ''}`,
      );
    } finally {
      dispatch({ kind: 'idle' });
    }
  };

  const retranslate = async (index: number) => {
    if (!doc) return;
    const blocks = latest.current.history.present;
    dispatch({ kind: 'busy', label: `Translating block ${index + 1}…` });
    try {
      const m = await request(
        {
          type: 'retranslate_block',
          ...blockPageTarget(target),
          index,
          text: blocks[index].text,
          page: { ...doc, blocks },
        },
        replyFor('manga_block_retranslated', target),
      );
      if (m.type === 'manga_page_error') dispatch({ kind: 'failed', error: pageFailure(m) });
      else dispatch({ kind: 'retranslated', index: m.index, translation: m.translation });
    } catch (e) {
      dispatch({ kind: 'failed', error: failureOf(e) });
    } finally {
      dispatch({ kind: 'idle' });
    }
  };

  // Every block again, in the edited order, as one request: the engine sees
  // the page as it is read.
  const retranslatePage = async () => {
    if (!doc) return;
    const blocks = latest.current.history.present;
    dispatch({ kind: 'busy', label: TRANSLATING_PAGE });
    const started = performance.now();
    try {
      const m = await request(
        { type: 'retranslate_page', ...blockPageTarget(target), page: { ...doc, blocks } },
        replyFor('manga_page_retranslated', target),
      );
      if (m.type === 'manga_page_error') dispatch({ kind: 'failed', error: pageFailure(m) });
      else dispatch({ kind: 'page_retranslated', page: m.page, ms: Math.round(performance.now() - started) });
    } catch (e) {
      dispatch({ kind: 'failed', error: failureOf(e) });
    } finally {
      dispatch({ kind: 'idle' });
    }
  };

  // Keyboard: arrows move the selected box (Shift: by 10), Alt+arrows resize
  // it, Delete removes it, N adds a box, Ctrl+Z / Ctrl+Y undo and redo.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (!doc || isTyping(e)) return;
      const editorHasFocus = stageRef.current?.closest('.page-editor')?.contains(document.activeElement) ?? false;
      if (!editorHasFocus) return;
      if ((e.ctrlKey || e.metaKey) && e.key === 'z' && !e.shiftKey && undoesStroke) {
        undoStroke();
      } else if ((e.ctrlKey || e.metaKey) && (e.key === 'z' || e.key === 'Z')) {
        dispatch({ kind: e.shiftKey ? 'redo' : 'undo' });
      } else if ((e.ctrlKey || e.metaKey) && e.key === 'y') {
        dispatch({ kind: 'redo' });
      } else if (e.key === 'n' || e.key === 'N') {
        const w = Math.round(doc.width / 5);
        const h = Math.round(doc.height / 8);
        const box = clampBox(
          [doc.width / 2 - w / 2, doc.height / 2 - h / 2, doc.width / 2 + w / 2, doc.height / 2 + h / 2],
          doc.width,
          doc.height,
        );
        dispatch({ kind: 'add', box });
      } else if (selected !== null && selected < blocks.length && e.key.startsWith('Arrow')) {
        const step = e.shiftKey ? 10 : 1;
        const dx = e.key === 'ArrowLeft' ? -step : e.key === 'ArrowRight' ? step : 0;
        const dy = e.key === 'ArrowUp' ? -step : e.key === 'ArrowDown' ? step : 0;
        const b = blocks[selected].box;
        const box = e.altKey ? resizeBox(b, dx, dy, doc.width, doc.height) : moveBox(b, dx, dy, doc.width, doc.height);
        if (!e.repeat) nudges.current++;
        dispatch({ kind: 'edit', index: selected, change: { box }, stream: `nudge ${selected} ${nudges.current}` });
      } else if (selected !== null && (e.key === 'Delete' || e.key === 'Backspace')) {
        dispatch({ kind: 'remove', index: selected });
      } else if (e.key === 'Escape') {
        if (ed.showMask) dispatch({ kind: 'show_mask', on: false });
        else dispatch({ kind: 'select', index: null });
      } else if (e.ctrlKey || e.metaKey || e.altKey) {
        return;
      } else if (e.key === '+' || e.key === '=') {
        zoomTo(zoom * ZOOM_STEP);
      } else if (e.key === '-') {
        zoomTo(zoom / ZOOM_STEP);
      } else if (e.key === '0') {
        dispatch({ kind: 'fit', fit });
      } else if (painting && (e.key === '[' || e.key === ']')) {
        const step = Math.max(1, Math.round(brush.size * 0.2));
        dispatch({ kind: 'brush', brush: { size: brush.size + (e.key === ']' ? step : -step) } });
      } else if (painting && (e.key === 'x' || e.key === 'X')) {
        dispatch({ kind: 'brush', brush: { mode: brush.mode === 'add' ? 'erase' : 'add' } });
      } else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  });

  const pagePoint = (e: PointerEvent): [number, number] => {
    const r = stageRef.current!.getBoundingClientRect();
    return [(e.clientX - r.left) / scale, (e.clientY - r.top) / scale];
  };

  // A point on the stage in the shown mask's pixels.
  const maskPoint = (x: number, y: number): [number, number] => [x - mask!.area[0], y - mask!.area[1]];
  const onPaintDown = (e: PointerEvent) => {
    const p = painter.current;
    e.preventDefault();
    if (!p || !mask || busy || e.button !== 0) return;
    p.begin(...maskPoint(...pagePoint(e)), brush);
    stageRef.current!.setPointerCapture(e.pointerId);
  };
  const onPaintMove = (e: PointerEvent) => {
    const p = painter.current;
    if (!p) return;
    const [x, y] = pagePoint(e);
    p.showCursor([x * scale, y * scale], brush.size * scale, brush.mode);
    if (!p.stroking) return;
    for (const c of e.getCoalescedEvents?.() ?? [e]) p.extend(...maskPoint(...pagePoint(c)));
  };
  const onPaintUp = () => {
    const p = painter.current;
    if (!p?.stroking) return;
    p.end();
    stroked();
    dispatch({ kind: 'mask_painted', painted: true });
  };

  const onStageDown = (e: PointerEvent) => {
    if (painting) return onPaintDown(e);
    if (!doc || e.button !== 0) return;
    const target = e.target as HTMLElement;
    const index = target.dataset.index !== undefined ? Number(target.dataset.index) : null;
    const [x, y] = pagePoint(e);
    if (index !== null && !drawing) {
      dispatch({ kind: 'select', index });
      drag.current = {
        kind: target.classList.contains('box-handle') ? 'resize' : 'move',
        index,
        startX: x,
        startY: y,
        box: blocks[index].box,
      };
    } else if (drawing) {
      drag.current = { kind: 'draw', startX: x, startY: y, box: [x, y, x, y] };
      setDragBox([x, y, x, y]);
    } else {
      dispatch({ kind: 'select', index: null });
      return;
    }
    stageRef.current!.setPointerCapture(e.pointerId);
    e.preventDefault();
  };
  const onStageMove = (e: PointerEvent) => {
    if (painting) return onPaintMove(e);
    const d = drag.current;
    if (!d || !doc) return;
    const [x, y] = pagePoint(e);
    if (d.kind === 'draw') {
      setDragBox([d.startX, d.startY, x, y]);
      return;
    }
    const dx = Math.round(x - d.startX);
    const dy = Math.round(y - d.startY);
    const box =
      d.kind === 'move'
        ? moveBox(d.box, dx, dy, doc.width, doc.height)
        : resizeBox(d.box, dx, dy, doc.width, doc.height);
    setDragBox(box);
  };
  const onStageUp = () => {
    if (painting) return onPaintUp();
    const d = drag.current;
    drag.current = null;
    if (!d || !doc || !dragBox) return setDragBox(null);
    const box = d.kind === 'draw' ? clampBox(dragBox, doc.width, doc.height) : dragBox;
    setDragBox(null);
    if (d.kind === 'draw') {
      if (Math.abs(dragBox[2] - dragBox[0]) >= 4 && Math.abs(dragBox[3] - dragBox[1]) >= 4)
        dispatch({ kind: 'add', box });
      dispatch({ kind: 'drawing', on: false });
    } else dispatch({ kind: 'edit', index: d.index, change: { box } });
  };

  const onImport = async (e: Event) => {
    const input = e.target as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    const result = importTexts(latest.current.history.present, await file.text());
    if (typeof result === 'string') dispatch({ kind: 'failed', error: { text: `Import of ${file.name}: ${result}` } });
    else dispatch({ kind: 'imported', blocks: result, status: `Imported the texts of ${file.name}` });
  };

  if (error && !doc) {
    return (
      <div class="page-editor">
        <div class="view-head">
          <button type="button" onClick={onClose}>
            Back to compare
          </button>
        </div>
        <ErrorText {...error} />
      </div>
    );
  }
  if (!doc) return <Notice>Loading the page document…</Notice>;

  const shown = ed.image ?? resultUrl;
  const name = volumePage ? volumePage.name : baseName(path);
  const stem = volumePage
    ? `${baseName(path).replace(/\.[^.]+$/, '')}-${baseName(name).replace(/\.[^.]+$/, '')}`
    : name.replace(/\.[^.]+$/, '');
  const box = (b: BoxXyxy) => ({
    left: px(b[0] * scale),
    top: px(b[1] * scale),
    width: px((b[2] - b[0]) * scale),
    height: px((b[3] - b[1]) * scale),
  });
  const dragging = drag.current;

  return (
    <div
      class="page-editor"
      role="region"
      aria-label={volumePage ? `Edit page ${volumePage.index + 1} of ${baseName(path)}` : `Edit ${name}`}
    >
      <div class="view-head editor-tools" role="toolbar" aria-label="Page editor">
        <button type="button" onClick={onClose}>
          Back to compare
        </button>
        <button type="button" class="primary" onClick={rerender} disabled={!!busy}>
          Re-render
        </button>
        <button
          type="button"
          onClick={retranslatePage}
          disabled={!!busy || !blocks.some((b) => b.text.trim())}
          aria-busy={busy === TRANSLATING_PAGE}
          title="Translate every block again in the order of the list, as one request"
        >
          {busy === TRANSLATING_PAGE ? <Spinner /> : null} Translate page again
        </button>
        <button
          type="button"
          onClick={() => (undoesStroke ? undoStroke() : dispatch({ kind: 'undo' }))}
          disabled={!undoesStroke && !ed.history.past.length}
          title={undoesStroke ? 'Undo the last stroke on the mask (Ctrl+Z)' : 'Ctrl+Z'}
        >
          Undo
        </button>
        <button
          type="button"
          onClick={() => dispatch({ kind: 'redo' })}
          disabled={!ed.history.future.length}
          title="Ctrl+Y"
        >
          Redo
        </button>
        <button
          type="button"
          aria-pressed={drawing}
          onClick={() => dispatch({ kind: 'drawing', on: !drawing })}
          title="Drag on the page to draw a box; N adds one in the middle"
        >
          Draw box
        </button>
        <MaskSwitch ed={ed} dispatch={dispatch} />
        <span class="segmented" role="group" aria-label="Page size">
          <button
            type="button"
            aria-pressed={fit === 'width' && zoom === 1}
            onClick={() => dispatch({ kind: 'fit', fit: 'width' })}
            title="The page fills the width; scroll down a tall page"
          >
            Fit width
          </button>
          <button
            type="button"
            aria-pressed={fit === 'page' && zoom === 1}
            onClick={() => dispatch({ kind: 'fit', fit: 'page' })}
            title="The whole page in view"
          >
            Fit page
          </button>
        </span>
        {zoom !== 1 ? (
          <span class="muted" data-testid="editor-zoom">
            {Math.round(scale * 100)}%
          </span>
        ) : null}
        <span class="tool-sep" aria-hidden="true" />
        <button
          type="button"
          onClick={() => download(`${stem}.texts.json`, exportJson(doc, blocks), 'application/json')}
        >
          Export JSON
        </button>
        <button type="button" onClick={() => download(`${stem}.texts.txt`, exportText(blocks), 'text/plain')}>
          Export text
        </button>
        <button type="button" onClick={() => fileInput.current?.click()}>
          Import texts…
        </button>
        <input
          ref={fileInput}
          type="file"
          accept=".json,.txt,application/json,text/plain"
          class="sr-only"
          aria-label="Texts file to import"
          onChange={onImport}
        />
        <span class="muted editor-status" role="status">
          {busy ?? ed.status}
        </span>
      </div>
      <MaskTools
        ed={ed}
        dispatch={dispatch}
        showOriginal={showOriginal}
        hasOriginal={!!originalUrl}
        onShowOriginal={setShowOriginal}
        onZoomToBlock={zoomToBlock}
        onClean={cleanBlock}
        onUseFound={useFoundMask}
      />
      {pageChangedSince(state.value.proofreadChanges, doc.output_path, path, loadedAt.current) ? (
        <Notice tone="warn">
          The translations of this page were changed by an import or a replace after it was opened here; re-rendering
          now would set the translations shown here again.{' '}
          <button type="button" onClick={() => setLoads((n) => n + 1)}>
            Load the page again
          </button>
        </Notice>
      ) : null}
      {error ? <ErrorText {...error} /> : null}
      <div class="editor-body">
        <div class="editor-page" ref={pageRef}>
          <div
            class={`editor-stage ${drawing ? 'drawing' : ''} ${painting ? 'painting' : ''}`}
            ref={stageRef}
            data-testid="editor-stage"
            style={{ width: px(doc.width * scale), height: px(doc.height * scale) }}
            onPointerDown={onStageDown}
            onPointerMove={onStageMove}
            onPointerUp={onStageUp}
            onPointerCancel={onStageUp}
            onPointerLeave={() => painter.current?.showCursor(null, 0, brush.mode)}
            tabIndex={0}
            aria-label={
              painting
                ? 'Page: paint on the text mask; [ and ] change the brush size, X swaps adding and erasing, Esc hides the mask'
                : 'Page: drag boxes to move them, their corner to resize; arrows move the selected box, Alt+arrows resize it, Delete removes it, N adds one; + and - zoom'
            }
          >
            {shown ? (
              <img
                src={shown}
                alt={`Translated page ${name}`}
                draggable={false}
                style={{ width: px(doc.width * scale), height: px(doc.height * scale) }}
              />
            ) : null}
            {blocks.map((b, i) => {
              const live = dragBox && dragging && dragging.kind !== 'draw' && dragging.index === i ? dragBox : b.box;
              const left = leftAsDrawn(b, doc);
              return (
                <div
                  key={i}
                  class={`edit-box role-${b.role} ${selected === i ? 'selected' : ''} ${left ? 'left-as-drawn' : ''} ${live[1] * scale < 16 ? 'label-inside' : ''}`}
                  data-index={i}
                  style={box(live)}
                  title={`Block ${b.order}: ${roleLabel(b.role).toLowerCase()}${left ? ', left as drawn' : ''}${b.mask_edited ? ', mask drawn' : ''}`}
                >
                  <span class="box-label" data-index={i}>
                    {b.order}
                  </span>
                  {selected === i ? <span class="box-handle" data-index={i} aria-hidden="true" /> : null}
                </div>
              );
            })}
            {dragBox && dragging?.kind === 'draw' ? (
              <div class="edit-box drawing-box" style={box(clampBox(dragBox, doc.width, doc.height))} />
            ) : null}
            {mask && painting ? (
              <MaskLayer
                key={mask.index}
                view={mask}
                scale={scale}
                originalUrl={showOriginal ? originalUrl : null}
                pageSize={[doc.width, doc.height]}
                painter={painter}
                onReady={onMaskReady}
              />
            ) : null}
          </div>
        </div>
        <PageBlocks
          blocks={blocks}
          selected={selected}
          sourceLang={doc.source_lang}
          translateOutside={doc.translate_outside !== false}
          busy={!!busy}
          pageStyle={ed.pageStyle}
          dispatch={dispatch}
          onRetranslate={retranslate}
        />
      </div>
    </div>
  );
}
