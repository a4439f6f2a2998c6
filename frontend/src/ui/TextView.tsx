import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { px } from './common';
import { alignLines, bilingualText, splitLines, translationOnlyText, type AlignedRow } from '../align';
import { htmlLang } from '../languages';
import { baseName, SUFFIX_BILINGUAL } from '../paths';
import { downloadText } from './fetchFile';

// Text shown in blocks of lines; only the blocks near the viewport are in the
// page, the others are spacers of their measured (or estimated) height.
const BLOCK = 100;
const EST_LINE = 22;

interface Props {
  original: string;
  translation: string | null; // side by side when given
  sourceLang?: string;
  targetLang?: string;
  label: string;
  downloadBase?: string;
}

export function TextView({ original, translation, sourceLang, targetLang, label, downloadBase }: Props) {
  const rows: AlignedRow[] = useMemo(() => {
    if (translation !== null) return alignLines(original, translation);
    return splitLines(original, true).map((o, i) => ({ index: i, original: o, translation: null }));
  }, [original, translation]);
  const twoCols = translation !== null;
  const scroller = useRef<HTMLDivElement>(null);
  const heights = useRef<number[]>([]);
  const [range, setRange] = useState<[number, number]>([0, 3]);
  const [, bump] = useState(0);
  const blocks = Math.ceil(rows.length / BLOCK);

  // New content (a refetch after a change) keeps the reader's place.
  useEffect(() => {
    heights.current = [];
    update();
  }, [rows]);

  const heightOf = (b: number) => heights.current[b] ?? Math.min(BLOCK, rows.length - b * BLOCK) * EST_LINE;

  const update = () => {
    const el = scroller.current;
    if (!el) return;
    const top = el.scrollTop - el.clientHeight;
    const bottom = el.scrollTop + el.clientHeight * 2;
    let y = 0;
    let a = -1;
    let z = 0;
    for (let b = 0; b < blocks; b++) {
      const h = heightOf(b);
      if (y + h >= top && y <= bottom) {
        if (a < 0) a = b;
        z = b + 1;
      }
      y += h;
    }
    if (a < 0) a = z = 0;
    if (a !== range[0] || z !== range[1]) setRange([a, z]);
  };

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    let changed = false;
    el.querySelectorAll<HTMLElement>('[data-block]').forEach((blockEl) => {
      const b = Number(blockEl.dataset.block);
      const h = blockEl.offsetHeight;
      if (heights.current[b] !== h) {
        heights.current[b] = h;
        changed = true;
      }
    });
    if (changed) bump((n) => n + 1);
  });

  let before = 0;
  for (let b = 0; b < range[0]; b++) before += heightOf(b);
  let after = 0;
  for (let b = range[1]; b < blocks; b++) after += heightOf(b);

  const srcLang = sourceLang ? htmlLang(sourceLang) : undefined;
  const tgtLang = targetLang ? htmlLang(targetLang) : undefined;
  const base = downloadBase ?? 'text';

  return (
    <div class={`text-view ${twoCols ? 'two' : 'one'}`}>
      {twoCols ? (
        <div class="text-tools">
          <span>{rows.length.toLocaleString()} lines, aligned by line</span>
          <button type="button" onClick={() => downloadText(`${base}${SUFFIX_BILINGUAL}.txt`, bilingualText(rows))}>
            Download bilingual (interleaved)
          </button>
          <button type="button" onClick={() => downloadText(`${base}_translation_only.txt`, translationOnlyText(rows))}>
            Download translation only
          </button>
        </div>
      ) : (
        <div class="text-tools">
          <span>{rows.length === 1 ? '1 line' : `${rows.length.toLocaleString()} lines`}</span>
        </div>
      )}
      <div class="text-scroll" ref={scroller} onScroll={update} tabIndex={0} role="region" aria-label={label}>
        {twoCols ? (
          <div class="text-row head" aria-hidden="true">
            <span class="ln">#</span>
            <span class="cell">Original</span>
            <span class="cell">Translation</span>
          </div>
        ) : null}
        <div style={{ height: px(before) }} />
        {Array.from({ length: range[1] - range[0] }, (_, k) => {
          const b = range[0] + k;
          return (
            <div data-block={b} key={b}>
              {rows.slice(b * BLOCK, (b + 1) * BLOCK).map((r) => (
                <div class="text-row" key={r.index}>
                  <span class="ln">{r.index + 1}</span>
                  <span class={`cell ${r.original === null ? 'missing' : ''}`} dir="auto" lang={srcLang}>
                    {r.original ?? ''}
                  </span>
                  {twoCols ? (
                    <span class={`cell ${r.translation === null ? 'missing' : ''}`} dir="auto" lang={tgtLang}>
                      {r.translation ?? ''}
                    </span>
                  ) : null}
                </div>
              ))}
            </div>
          );
        })}
        <div style={{ height: px(after) }} />
      </div>
    </div>
  );
}

export function downloadBaseName(path: string): string {
  return baseName(path).replace(/\.[^.]+$/, '');
}
