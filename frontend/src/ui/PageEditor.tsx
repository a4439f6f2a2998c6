// The page editor: the translated page with its text boxes over it and the
// list of blocks beside it. Texts, boxes and styles are edited here and the
// page is typeset again by the server (no detection, OCR or translation).
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ServerMessage, MangaPageErrorMsg } from '../protocol';
import { request } from '../store';
import {
  type PageDocument,
  type PageBlock,
  type BoxXyxy,
  type History,
  type StyleOverrides,
  startHistory,
  commit,
  undo,
  redo,
  clampBox,
  moveBox,
  resizeBox,
  newBlock,
  updateBlock,
  withOverrides,
  exportJson,
  exportText,
  importTexts,
} from '../pageEdit';
import { ErrorText, Notice, px } from './common';
import { StyleControls } from './PageStyleControls';
import { isTyping } from './Viewer';
import { editingPage, drawerOpen } from './commands';
import { baseName } from '../paths';

type Drag =
  | { kind: 'move' | 'resize'; index: number; startX: number; startY: number; box: BoxXyxy }
  | { kind: 'draw'; startX: number; startY: number; box: BoxXyxy };

function replyFor<T extends ServerMessage['type']>(type: T, path: string) {
  return (m: ServerMessage): m is Extract<ServerMessage, { type: T }> | MangaPageErrorMsg =>
    (m.type === type || m.type === 'manga_page_error') && (m as { file_path: string }).file_path === path;
}

function download(name: string, text: string, mime: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: mime }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

export function PageEditor({
  path,
  resultPath,
  resultUrl,
  onClose,
}: {
  path: string;
  resultPath?: string;
  resultUrl: string | null;
  onClose: () => void;
}) {
  const [doc, setDoc] = useState<PageDocument | null>(null);
  const [history, setHistory] = useState<History>(startHistory([]));
  const [selected, setSelected] = useState<number | null>(null);
  const [image, setImage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [drawing, setDrawing] = useState(false);
  const [status, setStatus] = useState('');
  const [pageStyle, setPageStyle] = useState<StyleOverrides>({});
  const stageRef = useRef<HTMLDivElement>(null);
  const pageRef = useRef<HTMLDivElement>(null);
  const drag = useRef<Drag | null>(null);
  const [dragBox, setDragBox] = useState<BoxXyxy | null>(null);
  // The room for the page, and whether the page fills its width (scrolling
  // down a tall page) or shows whole.
  const [room, setRoom] = useState<[number, number]>([600, 600]);
  const [fit, setFit] = useState<'width' | 'page'>('page');
  const fileInput = useRef<HTMLInputElement>(null);
  const blocks = history.present;
  // The newest edits, also before the next render (a click can follow an
  // input event before the editor has rendered it).
  const latest = useRef(history);
  const update = (f: (h: History) => History) => setHistory((h) => (latest.current = f(h)));
  // Counts arrow key presses: a held key moves a box in one undo step.
  const nudges = useRef(0);

  useEffect(() => {
    let live = true;
    // A folder run into an output folder keeps the document beside its result.
    const load = (p: string, fallback?: string): void => {
      request({ type: 'get_manga_page', file_path: p }, replyFor('manga_page', p)).then(
        (m) => {
          if (!live) return;
          if (m.type !== 'manga_page_error') {
            setDoc(m.page);
            update(() => startHistory(m.page.blocks));
          } else if (fallback) load(fallback);
          else setError(m.error);
        },
        (e: Error) => live && setError(e.message),
      );
    };
    load(path, resultPath);
    return () => {
      live = false;
    };
  }, [path]);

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

  const target = doc?.source_path || path;
  // `stream` names a run of small edits that undo as one step.
  const change = (next: PageBlock[], stream?: string) => update((h) => commit(h, next, stream));
  const scale = doc
    ? Math.max(0.05, fit === 'page' ? Math.min(room[0] / doc.width, room[1] / doc.height) : room[0] / doc.width)
    : 1;

  const rerender = async () => {
    if (!doc) return;
    const blocks = latest.current.present;
    setBusy('Re-rendering…');
    setError(null);
    const started = performance.now();
    try {
      const m = await request(
        { type: 'render_manga_page', file_path: target, page: { ...doc, blocks } },
        replyFor('manga_page_rendered', target),
      );
      if (m.type === 'manga_page_error') setError(m.error);
      else {
        setImage('data:image/jpeg;base64,' + m.image);
        setDoc(m.page);
        // Keep the edits; take the styles the server chose.
        update((h) => ({
          ...h,
          present: h.present.map((b, i) => ({ ...b, style: m.page.blocks[i]?.style ?? b.style })),
        }));
        setStatus(
          `Re-rendered in ${Math.round(performance.now() - started)} ms${m.output_path ? `, saved as ${baseName(m.output_path)}` : ''}`,
        );
      }
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy(null);
    }
  };

  const retranslate = async (index: number) => {
    if (!doc) return;
    const blocks = latest.current.present;
    setBusy(`Translating block ${index + 1}…`);
    setError(null);
    try {
      const m = await request(
        { type: 'retranslate_block', file_path: target, index, text: blocks[index].text, page: { ...doc, blocks } },
        replyFor('manga_block_retranslated', target),
      );
      if (m.type === 'manga_page_error') setError(m.error);
      else change(updateBlock(latest.current.present, m.index, { translation: m.translation }));
    } catch (e) {
      setError((e as Error).message);
    } finally {
      setBusy(null);
    }
  };

  const remove = (index: number) => {
    change(blocks.filter((_, i) => i !== index));
    setSelected(null);
  };
  const addBox = (box: BoxXyxy) => {
    change([...blocks, newBlock(box, pageStyle)]);
    setSelected(blocks.length);
  };

  const setOverrides = (index: number, o: StyleOverrides) =>
    change(
      updateBlock(latest.current.present, index, {
        overrides: withOverrides(latest.current.present[index].overrides, o),
      }),
      `style ${index} ${Object.keys(o).join()}`,
    );
  const applyPageStyle = () => change(blocks.map((b) => ({ ...b, overrides: withOverrides(b.overrides, pageStyle) })));

  // Keyboard: arrows move the selected box (Shift: by 10), Alt+arrows resize
  // it, Delete removes it, N adds a box, Ctrl+Z / Ctrl+Y undo and redo.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (!doc || isTyping(e)) return;
      const editorHasFocus = stageRef.current?.closest('.page-editor')?.contains(document.activeElement) ?? false;
      if (!editorHasFocus) return;
      if ((e.ctrlKey || e.metaKey) && (e.key === 'z' || e.key === 'Z')) {
        update((h) => (e.shiftKey ? redo(h) : undo(h)));
      } else if ((e.ctrlKey || e.metaKey) && e.key === 'y') {
        update(redo);
      } else if (e.key === 'n' || e.key === 'N') {
        const w = Math.round(doc.width / 5);
        const h = Math.round(doc.height / 8);
        addBox(
          clampBox(
            [doc.width / 2 - w / 2, doc.height / 2 - h / 2, doc.width / 2 + w / 2, doc.height / 2 + h / 2],
            doc.width,
            doc.height,
          ),
        );
      } else if (selected !== null && selected < blocks.length && e.key.startsWith('Arrow')) {
        const step = e.shiftKey ? 10 : 1;
        const dx = e.key === 'ArrowLeft' ? -step : e.key === 'ArrowRight' ? step : 0;
        const dy = e.key === 'ArrowUp' ? -step : e.key === 'ArrowDown' ? step : 0;
        const b = blocks[selected].box;
        const box = e.altKey ? resizeBox(b, dx, dy, doc.width, doc.height) : moveBox(b, dx, dy, doc.width, doc.height);
        if (!e.repeat) nudges.current++;
        change(updateBlock(latest.current.present, selected, { box }), `nudge ${selected} ${nudges.current}`);
      } else if (selected !== null && (e.key === 'Delete' || e.key === 'Backspace')) {
        remove(selected);
      } else if (e.key === 'Escape') {
        setSelected(null);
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

  const onStageDown = (e: PointerEvent) => {
    if (!doc || e.button !== 0) return;
    const target = e.target as HTMLElement;
    const index = target.dataset.index !== undefined ? Number(target.dataset.index) : null;
    const [x, y] = pagePoint(e);
    if (index !== null && !drawing) {
      setSelected(index);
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
      setSelected(null);
      return;
    }
    stageRef.current!.setPointerCapture(e.pointerId);
    e.preventDefault();
  };
  const onStageMove = (e: PointerEvent) => {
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
    const d = drag.current;
    drag.current = null;
    if (!d || !doc || !dragBox) return setDragBox(null);
    const box = d.kind === 'draw' ? clampBox(dragBox, doc.width, doc.height) : dragBox;
    setDragBox(null);
    if (d.kind === 'draw') {
      if (Math.abs(dragBox[2] - dragBox[0]) >= 4 && Math.abs(dragBox[3] - dragBox[1]) >= 4) addBox(box);
      setDrawing(false);
    } else change(updateBlock(latest.current.present, d.index, { box }));
  };

  const onImport = async (e: Event) => {
    const input = e.target as HTMLInputElement;
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    const result = importTexts(blocks, await file.text());
    if (typeof result === 'string') setError(`Import of ${file.name}: ${result}`);
    else {
      change(result);
      setStatus(`Imported the texts of ${file.name}`);
    }
  };

  if (error && !doc) {
    return (
      <div class="page-editor">
        <div class="view-head">
          <button type="button" onClick={onClose}>
            Back to compare
          </button>
        </div>
        <ErrorText text={error} />
      </div>
    );
  }
  if (!doc) return <Notice>Loading the page document…</Notice>;

  const shown = image ?? resultUrl;
  const stem = baseName(path).replace(/\.[^.]+$/, '');
  const box = (b: BoxXyxy) => ({
    left: px(b[0] * scale),
    top: px(b[1] * scale),
    width: px((b[2] - b[0]) * scale),
    height: px((b[3] - b[1]) * scale),
  });
  const dragging = drag.current;

  return (
    <div class="page-editor" role="region" aria-label={`Edit ${baseName(path)}`}>
      <div class="view-head editor-tools" role="toolbar" aria-label="Page editor">
        <button type="button" onClick={onClose}>
          Back to compare
        </button>
        <button type="button" class="primary" onClick={rerender} disabled={!!busy}>
          Re-render
        </button>
        <button type="button" onClick={() => update(undo)} disabled={!history.past.length} title="Ctrl+Z">
          Undo
        </button>
        <button type="button" onClick={() => update(redo)} disabled={!history.future.length} title="Ctrl+Y">
          Redo
        </button>
        <button
          type="button"
          aria-pressed={drawing}
          onClick={() => setDrawing(!drawing)}
          title="Drag on the page to draw a box; N adds one in the middle"
        >
          Draw box
        </button>
        <span class="segmented" role="group" aria-label="Page size">
          <button
            type="button"
            aria-pressed={fit === 'width'}
            onClick={() => setFit('width')}
            title="The page fills the width; scroll down a tall page"
          >
            Fit width
          </button>
          <button
            type="button"
            aria-pressed={fit === 'page'}
            onClick={() => setFit('page')}
            title="The whole page in view"
          >
            Fit page
          </button>
        </span>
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
          {busy ?? status}
        </span>
      </div>
      {error ? <ErrorText text={error} /> : null}
      <div class="editor-body">
        <div class="editor-page" ref={pageRef}>
          <div
            class={`editor-stage ${drawing ? 'drawing' : ''}`}
            ref={stageRef}
            data-testid="editor-stage"
            style={{ width: px(doc.width * scale), height: px(doc.height * scale) }}
            onPointerDown={onStageDown}
            onPointerMove={onStageMove}
            onPointerUp={onStageUp}
            onPointerCancel={onStageUp}
            tabIndex={0}
            aria-label="Page: drag boxes to move them, their corner to resize; arrows move the selected box, Alt+arrows resize it, Delete removes it, N adds one"
          >
            {shown ? (
              <img
                src={shown}
                alt={`Translated page ${baseName(path)}`}
                draggable={false}
                style={{ width: px(doc.width * scale), height: px(doc.height * scale) }}
              />
            ) : null}
            {blocks.map((b, i) => {
              const live = dragBox && dragging && dragging.kind !== 'draw' && dragging.index === i ? dragBox : b.box;
              return (
                <div
                  key={i}
                  class={`edit-box ${selected === i ? 'selected' : ''} ${live[1] * scale < 16 ? 'label-inside' : ''}`}
                  data-index={i}
                  style={box(live)}
                  title={`Block ${i + 1}`}
                >
                  <span class="box-label" data-index={i}>
                    {i + 1}
                  </span>
                  {selected === i ? <span class="box-handle" data-index={i} aria-hidden="true" /> : null}
                </div>
              );
            })}
            {dragBox && dragging?.kind === 'draw' ? (
              <div class="edit-box drawing-box" style={box(clampBox(dragBox, doc.width, doc.height))} />
            ) : null}
          </div>
        </div>
        <div class="editor-side">
          <fieldset class="page-style">
            <legend>Style for the page</legend>
            <StyleControls
              idPrefix="page"
              value={pageStyle}
              onChange={(o) => setPageStyle(withOverrides(pageStyle, o))}
            />
            <button type="button" onClick={applyPageStyle}>
              Apply to all blocks
            </button>
          </fieldset>
          <ol class="block-list" aria-label="Text blocks">
            {blocks.map((b, i) => (
              <li
                key={i}
                class={`block-item ${selected === i ? 'selected' : ''}`}
                onFocusIn={() => setSelected(i)}
                onClick={() => setSelected(i)}
              >
                <div class="block-head">
                  <strong>Block {i + 1}</strong>
                  <span class="muted">
                    {b.style ? `${b.style.font_size} px${b.overrides.font_size ? '' : ' (fitted)'}` : 'not typeset yet'}
                  </span>
                  <button
                    type="button"
                    onClick={() => retranslate(i)}
                    disabled={!!busy || !b.text.trim()}
                    aria-label={`Retranslate block ${i + 1}`}
                  >
                    Retranslate
                  </button>
                  <button type="button" class="danger" onClick={() => remove(i)} aria-label={`Delete block ${i + 1}`}>
                    Delete
                  </button>
                </div>
                <label>
                  Recognised text
                  <textarea
                    rows={2}
                    value={b.text}
                    lang={doc.source_lang}
                    dir="auto"
                    onInput={(e) =>
                      change(
                        updateBlock(latest.current.present, i, { text: (e.target as HTMLTextAreaElement).value }),
                        `text ${i}`,
                      )
                    }
                  />
                </label>
                <label>
                  Translation
                  <textarea
                    rows={2}
                    value={b.translation}
                    dir="auto"
                    aria-label={`Translation of block ${i + 1}`}
                    onInput={(e) =>
                      change(
                        updateBlock(latest.current.present, i, {
                          translation: (e.target as HTMLTextAreaElement).value,
                        }),
                        `translation ${i}`,
                      )
                    }
                  />
                </label>
                <details>
                  <summary>Style of block {i + 1}</summary>
                  <StyleControls
                    idPrefix={`b${i}`}
                    value={b.overrides}
                    fallback={b.style ?? undefined}
                    onChange={(o) => setOverrides(i, o)}
                  />
                </details>
              </li>
            ))}
          </ol>
          {!blocks.length ? (
            <p class="muted">No text blocks. Turn on “Draw box” and drag on the page, or press N.</p>
          ) : null}
        </div>
      </div>
    </div>
  );
}
