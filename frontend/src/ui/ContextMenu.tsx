import { useEffect, useRef } from 'preact/hooks';
import { px } from './common';
import { treeIndex, send, state } from '../store';
import { isBook, isTextSource } from '../paths';
import { existingOutputs } from '../tree';
import { menuExtensions } from './extensions';
import { contextMenu, openFile, showActions, startBook, startFolder, startTextFile, select } from './commands';
import { askDelete, askNewFolder, askRename, askStartOver } from './FileOps';

interface Item {
  label: string;
  run: () => void;
}

function itemsFor(path: string): Item[] {
  const idx = treeIndex.value;
  const node = idx?.byPath.get(path);
  if (!node) return [];
  const extra = menuExtensions.flatMap((f) => f(path));
  // Changing the workspace itself; the root folder stays as it is.
  const manage: Item[] =
    path === 'files'
      ? []
      : [
          { label: 'Rename…', run: () => askRename(path) },
          { label: 'Delete…', run: () => askDelete(path) },
        ];
  if (node.type === 'directory') {
    return [
      {
        label: 'Translate all texts',
        run: () => {
          showActions(path);
          startFolder('text-folder', path);
        },
      },
      {
        label: 'Translate all books',
        run: () => {
          showActions(path);
          startFolder('book-folder', path);
        },
      },
      ...extra,
      { label: 'Show folder actions', run: () => showActions(path) },
      { label: 'New folder…', run: () => askNewFolder(path) },
      ...manage,
    ];
  }
  const items: Item[] = [{ label: 'Open', run: () => openFile(path) }];
  if (isTextSource(path)) {
    items.push({
      label: 'Translate',
      run: () => {
        showActions(path);
        startTextFile(path);
      },
    });
    if (idx && (existingOutputs(idx, path).single || existingOutputs(idx, path).folder))
      items.push({ label: 'Open side by side', run: () => openFile(path, { sideBySide: true }) });
  }
  if (isBook(path)) {
    items.push({
      label: 'Translate / Resume',
      run: () => {
        showActions(path);
        startBook(path);
      },
    });
    items.push({
      label: 'Status',
      run: () => {
        showActions(path);
        send({ type: 'get_epub_translation_status', file_path: path });
      },
    });
    if (state.value.epubStatus[path]?.has_progress)
      items.push({ label: 'Start this book over…', run: () => askStartOver(path) });
  }
  items.push(...extra, { label: 'Show actions', run: () => showActions(path) }, ...manage);
  return items;
}

export function ContextMenu() {
  const menu = contextMenu.value;
  const ref = useRef<HTMLUListElement>(null);
  useEffect(() => {
    if (!menu) return;
    const before = document.activeElement as HTMLElement | null;
    ref.current?.querySelector<HTMLElement>('[role=menuitem]')?.focus();
    const close = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) contextMenu.value = null;
    };
    window.addEventListener('mousedown', close);
    return () => {
      window.removeEventListener('mousedown', close);
      if (document.activeElement === document.body || !document.activeElement) before?.focus();
    };
  }, [menu]);
  if (!menu) return null;
  const items = itemsFor(menu.path);
  const close = () => {
    contextMenu.value = null;
    requestAnimationFrame(() => document.querySelector<HTMLElement>(`[data-path="${CSS.escape(menu.path)}"]`)?.focus());
  };
  return (
    <ul
      class="context-menu"
      role="menu"
      aria-label={`Actions for ${menu.path}`}
      ref={ref}
      style={{
        left: px(Math.min(menu.x, window.innerWidth - 240)),
        top: px(Math.max(0, Math.min(menu.y, window.innerHeight - 40 * items.length - 10))),
      }}
      onKeyDown={(e) => {
        const list = [...(ref.current?.querySelectorAll<HTMLElement>('[role=menuitem]') ?? [])];
        const i = list.indexOf(document.activeElement as HTMLElement);
        if (e.key === 'ArrowDown') list[(i + 1) % list.length]?.focus();
        else if (e.key === 'ArrowUp') list[(i - 1 + list.length) % list.length]?.focus();
        else if (e.key === 'Home') list[0]?.focus();
        else if (e.key === 'End') list[list.length - 1]?.focus();
        else if (e.key === 'Escape' || e.key === 'Tab') close();
        else return;
        e.preventDefault();
      }}
    >
      {items.map((it) => (
        <li key={it.label} role="none">
          <button
            type="button"
            role="menuitem"
            tabIndex={-1}
            onClick={() => {
              contextMenu.value = null;
              select(menu.path);
              it.run();
            }}
          >
            {it.label}
          </button>
        </li>
      ))}
    </ul>
  );
}
