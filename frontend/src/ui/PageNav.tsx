// Browsing pages in a gallery (a folder's pages, a volume's): ←/→ and
// PageUp/PageDown step, stopping at the ends; Home/End in the page view; G
// opens the go-to-page field; Esc goes back from a page to the grid. Keys
// never act while typing, nor in the tree, tab lists, menus or dialogs, which
// use arrows themselves.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { stepPage } from '../manga';
import { isTyping } from './Viewer';

export type GalleryView = 'grid' | 'page';

export interface PageNav {
  // Moves to a page; every change of the page goes through here.
  go: (index: number) => void;
}

export function usePageKeys({
  count,
  current,
  view,
  setIndex,
  openGoTo,
  toGrid,
  onKeyStep,
  enabled = true,
}: {
  count: number;
  current: number;
  view: GalleryView;
  setIndex: (index: number) => void;
  openGoTo: () => void;
  toGrid: () => void;
  onKeyStep?: (index: number) => void; // after a key moved to a page
  enabled?: boolean;
}): PageNav {
  // Keys can come faster than renders: each step starts from the last one.
  const at = useRef(current);
  at.current = Math.min(at.current, Math.max(0, count - 1));
  const go = (i: number) => {
    at.current = i;
    setIndex(i);
  };
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      if (isTyping(e) || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
      const t = e.target as Element | null;
      if (t?.closest?.('[role=tree],[role=tablist],[role=menu],[role=dialog]')) return;
      if (e.key === 'g' || e.key === 'G') {
        e.preventDefault();
        openGoTo();
        return;
      }
      if (e.key === 'Escape' && view === 'page') {
        toGrid();
        return;
      }
      const next = stepPage(at.current, count, e.key);
      if (next === null || ((e.key === 'Home' || e.key === 'End') && view !== 'page')) return;
      e.preventDefault();
      go(next);
      onKeyStep?.(next);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
  return { go };
}

// The go-to-page field: focused as soon as it opens, so keys typed right
// after G land in it.
export function GoToForm({
  value,
  count,
  onValue,
  onGo,
  onClose,
}: {
  value: string;
  count: number;
  onValue: (v: string) => void;
  onGo: (index: number) => void;
  onClose: () => void;
}) {
  const field = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => field.current?.focus(), []);
  return (
    <form
      class="goto"
      onSubmit={(e) => {
        e.preventDefault();
        const n = parseInt(value, 10);
        if (n >= 1 && n <= count) onGo(n - 1);
        onClose();
      }}
    >
      <label>
        Go to page (1–{count}){' '}
        <input
          type="number"
          min={1}
          max={count}
          value={value}
          ref={field}
          onInput={(e) => onValue((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => e.key === 'Escape' && onClose()}
        />
      </label>
      <button type="submit">Go</button>
      <button type="button" onClick={onClose}>
        Close
      </button>
    </form>
  );
}
