// The page editor's side panel: the style for the page, and each block's
// texts and style.
import type { PageBlock, PageEditAction, StyleOverrides } from '../pageEdit';
import { StyleControls } from './PageStyleControls';

export function PageBlocks({
  blocks,
  selected,
  sourceLang,
  busy,
  pageStyle,
  dispatch,
  onRetranslate,
}: {
  blocks: PageBlock[];
  selected: number | null;
  sourceLang: string;
  busy: boolean;
  pageStyle: StyleOverrides;
  dispatch: (a: PageEditAction) => void;
  onRetranslate: (index: number) => void;
}) {
  const text = (e: Event) => (e.target as HTMLTextAreaElement).value;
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
      <ol class="block-list" aria-label="Text blocks">
        {blocks.map((b, i) => (
          <li
            key={i}
            class={`block-item ${selected === i ? 'selected' : ''}`}
            onFocusIn={() => dispatch({ kind: 'select', index: i })}
            onClick={() => dispatch({ kind: 'select', index: i })}
          >
            <div class="block-head">
              <strong>Block {i + 1}</strong>
              <span class="muted">
                {b.style ? `${b.style.font_size} px${b.overrides.font_size ? '' : ' (fitted)'}` : 'not typeset yet'}
              </span>
              <button
                type="button"
                onClick={() => onRetranslate(i)}
                disabled={busy || !b.text.trim()}
                aria-label={`Retranslate block ${i + 1}`}
              >
                Retranslate
              </button>
              <button
                type="button"
                class="danger"
                onClick={() => dispatch({ kind: 'remove', index: i })}
                aria-label={`Delete block ${i + 1}`}
              >
                Delete
              </button>
            </div>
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
            <label>
              Translation
              <textarea
                rows={2}
                value={b.translation}
                dir="auto"
                aria-label={`Translation of block ${i + 1}`}
                onInput={(e) =>
                  dispatch({ kind: 'edit', index: i, change: { translation: text(e) }, stream: `translation ${i}` })
                }
              />
            </label>
            <details>
              <summary>Style of block {i + 1}</summary>
              <StyleControls
                idPrefix={`b${i}`}
                value={b.overrides}
                fallback={b.style ?? undefined}
                onChange={(o) => dispatch({ kind: 'block_style', index: i, overrides: o })}
              />
            </details>
          </li>
        ))}
      </ol>
      {!blocks.length ? (
        <p class="muted">No text blocks. Turn on “Draw box” and drag on the page, or press N.</p>
      ) : null}
    </div>
  );
}
