// The page editor's side panel: the style for the page, and the blocks in
// reading order with their texts, roles and styles. The order changes by
// dragging a block by its grip or with its arrow buttons.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  ROLES,
  dropIndex,
  leftAsDrawn,
  pageSummary,
  type BlockRole,
  type PageBlock,
  type PageEditAction,
  type StyleOverrides,
} from '../pageEdit';
import { StyleControls } from './PageStyleControls';

// The type a dragged block carries: no text field takes it as a drop.
const DRAG_TYPE = 'application/x-pagewright-block';

export function roleLabel(role: BlockRole): string {
  return ROLES.find((r) => r.value === role)?.label ?? role;
}

function plural(n: number, one: string, many = one + 's'): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function PageBlocks({
  blocks,
  selected,
  sourceLang,
  translateOutside,
  busy,
  pageStyle,
  dispatch,
  onRetranslate,
}: {
  blocks: PageBlock[];
  selected: number | null;
  sourceLang: string;
  translateOutside: boolean;
  busy: boolean;
  pageStyle: StyleOverrides;
  dispatch: (a: PageEditAction) => void;
  onRetranslate: (index: number) => void;
}) {
  const text = (e: Event) => (e.target as HTMLTextAreaElement).value;
  const listRef = useRef<HTMLOListElement>(null);
  const dragFrom = useRef<number | null>(null);
  const [dragging, setDragging] = useState<number | null>(null);
  const [dropAt, setDropAt] = useState<{ over: number; after: boolean } | null>(null);
  // After a move by button, the focus follows the block to its new place.
  const refocus = useRef<{ index: number; way: 'earlier' | 'later' } | null>(null);

  useLayoutEffect(() => {
    const want = refocus.current;
    if (!want || !listRef.current) return;
    refocus.current = null;
    const button = (way: string) =>
      listRef.current!.querySelector<HTMLButtonElement>(`button[data-move="${way}"][data-index="${want.index}"]`);
    const same = button(want.way);
    (same && !same.disabled ? same : button(want.way === 'earlier' ? 'later' : 'earlier'))?.focus();
  });

  const move = (e: Event, from: number, way: 'earlier' | 'later') => {
    // The item's own click would select the block that now stands here.
    e.stopPropagation();
    const to = way === 'earlier' ? from - 1 : from + 1;
    if (to < 0 || to >= blocks.length) return;
    refocus.current = { index: to, way };
    dispatch({ kind: 'move', from, to });
  };

  const endDrag = () => {
    dragFrom.current = null;
    setDragging(null);
    setDropAt(null);
  };
  const onDragStart = (e: DragEvent, i: number) => {
    const dt = e.dataTransfer;
    if (!dt) return;
    dragFrom.current = i;
    dt.effectAllowed = 'move';
    dt.setData(DRAG_TYPE, String(i));
    const item = (e.target as HTMLElement).closest('li');
    if (item) dt.setDragImage(item, 24, 16);
    setDragging(i);
  };
  const onDragOver = (e: DragEvent, i: number) => {
    if (dragFrom.current === null) return; // files or text from elsewhere
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const after = e.clientY > r.top + r.height / 2;
    if (dropAt?.over !== i || dropAt.after !== after) setDropAt({ over: i, after });
  };
  const onDrop = (e: DragEvent, i: number) => {
    const from = dragFrom.current;
    if (from === null) return;
    e.preventDefault();
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const to = dropIndex(from, i, e.clientY > r.top + r.height / 2);
    endDrag();
    if (to !== from) dispatch({ kind: 'move', from, to });
  };
  // The drop mark of the item it would land before or after.
  const dropMark = (i: number): string => {
    if (!dropAt || dragging === null || dropAt.over !== i) return '';
    const to = dropIndex(dragging, dropAt.over, dropAt.after);
    return to === dragging ? '' : dropAt.after ? 'drop-after' : 'drop-before';
  };

  const summary = pageSummary({ translate_outside: translateOutside }, blocks);
  return (
    <div class="editor-side">
      <fieldset class="page-style">
        <legend>Style for the page</legend>
        <StyleControls
          idPrefix="page"
          value={pageStyle}
          onChange={(o) => dispatch({ kind: 'page_style', overrides: o })}
        />
        <button type="button" onClick={() => dispatch({ kind: 'apply_page_style' })}>
          Apply to all blocks
        </button>
      </fieldset>
      {blocks.length ? (
        <div class="blocks-head">
          <strong>Reading order</strong>
          <span class="muted" data-testid="blocks-summary">
            {plural(summary.blocks, 'block')}
            {summary.untranslated ? `, ${summary.untranslated} untranslated` : ''}
            {summary.leftAsDrawn ? `, ${summary.leftAsDrawn} left as drawn` : ''}
          </span>
        </div>
      ) : null}
      <ol
        class="block-list"
        aria-label="Text blocks"
        ref={listRef}
        onDragLeave={(e) => {
          if (!listRef.current?.contains(e.relatedTarget as Node | null)) setDropAt(null);
        }}
      >
        {blocks.map((b, i) => {
          const n = i + 1;
          const left = leftAsDrawn(b, { translate_outside: translateOutside });
          return (
            <li
              key={i}
              class={`block-item role-${b.role} ${selected === i ? 'selected' : ''} ${left ? 'left-as-drawn' : ''} ${dragging === i ? 'dragging' : ''} ${dropMark(i)}`}
              onFocusIn={() => dispatch({ kind: 'select', index: i })}
              onClick={() => dispatch({ kind: 'select', index: i })}
              onDragOver={(e) => onDragOver(e, i)}
              onDrop={(e) => onDrop(e, i)}
            >
              <div class="block-head">
                <span
                  class="drag-grip"
                  draggable
                  title="Drag to change the reading order"
                  aria-hidden="true"
                  onDragStart={(e) => onDragStart(e, i)}
                  onDragEnd={endDrag}
                />
                <strong class="block-title">
                  Block <span class="order-num">{n}</span>
                </strong>
                <select
                  class="role-select"
                  value={b.role}
                  aria-label={`Role of block ${n}`}
                  onChange={(e) =>
                    dispatch({
                      kind: 'edit',
                      index: i,
                      change: { role: (e.target as HTMLSelectElement).value as BlockRole },
                    })
                  }
                >
                  {ROLES.map((r) => (
                    <option key={r.value} value={r.value}>
                      {r.label}
                    </option>
                  ))}
                </select>
                <span class="order-buttons">
                  <button
                    type="button"
                    class="icon-button"
                    data-move="earlier"
                    data-index={i}
                    disabled={i === 0}
                    aria-label={`Move block ${n} earlier`}
                    title="Earlier in the reading order"
                    onClick={(e) => move(e, i, 'earlier')}
                  >
                    ↑
                  </button>
                  <button
                    type="button"
                    class="icon-button"
                    data-move="later"
                    data-index={i}
                    disabled={i === blocks.length - 1}
                    aria-label={`Move block ${n} later`}
                    title="Later in the reading order"
                    onClick={(e) => move(e, i, 'later')}
                  >
                    ↓
                  </button>
                </span>
              </div>
              <div class="block-meta">
                <span class="muted">
                  {b.panel >= 0 ? `Panel ${b.panel + 1} · ` : ''}
                  {b.style ? `${b.style.font_size} px${b.overrides.font_size ? '' : ' (fitted)'}` : 'not typeset yet'}
                </span>
                {b.mask_edited ? (
                  <span class="mask-note" title="Cleaned with a text mask drawn by hand" data-testid="mask-note">
                    <span aria-hidden="true">✎ </span>Mask drawn
                  </span>
                ) : null}
                <button
                  type="button"
                  onClick={() => onRetranslate(i)}
                  disabled={busy || !b.text.trim()}
                  aria-label={`Retranslate block ${n}`}
                >
                  Retranslate
                </button>
                <button
                  type="button"
                  class="danger"
                  onClick={() => dispatch({ kind: 'remove', index: i })}
                  aria-label={`Delete block ${n}`}
                >
                  Delete
                </button>
              </div>
              {left ? (
                <p class="left-note">Left as drawn: text outside the bubbles is not translated on this page.</p>
              ) : null}
              <label>
                Recognised text
                <textarea
                  rows={2}
                  value={b.text}
                  lang={sourceLang}
                  dir="auto"
                  onInput={(e) => dispatch({ kind: 'edit', index: i, change: { text: text(e) }, stream: `text ${i}` })}
                />
              </label>
              {b.ruby ? (
                <p class="block-ruby">
                  <span class="muted">Reading</span>{' '}
                  <span lang={sourceLang} data-testid="block-ruby">
                    {b.ruby}
                  </span>
                </p>
              ) : null}
              <label>
                Translation
                <textarea
                  rows={2}
                  value={b.translation}
                  dir="auto"
                  aria-label={`Translation of block ${n}`}
                  onInput={(e) =>
                    dispatch({ kind: 'edit', index: i, change: { translation: text(e) }, stream: `translation ${i}` })
                  }
                />
              </label>
              <details>
                <summary>Style of block {n}</summary>
                <StyleControls
                  idPrefix={`b${i}`}
                  value={b.overrides}
                  fallback={b.style ?? undefined}
                  onChange={(o) => dispatch({ kind: 'block_style', index: i, overrides: o })}
                />
              </details>
            </li>
          );
        })}
      </ol>
      {blocks.length ? (
        <p class="help">
          Drag a block by its grip, or use its arrows, to change the order it is read and translated in.
        </p>
      ) : (
        <p class="muted">No text blocks. Turn on “Draw box” and drag on the page, or press N.</p>
      )}
    </div>
  );
}
