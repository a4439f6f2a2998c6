import { useLayoutEffect, useRef } from 'preact/hooks';
import { connectionView, translator, state, retryConnection, engineBusy, apertiumPairs } from '../store';
import { hasPair, pairAdvice } from '../apertium';
import { prefs, setPref } from '../prefs';
import { FAILURES_BEFORE_HINT } from '../connection';
import { languageLabel } from '../languages';
import { useNow } from './common';
import { shortcutsOpen, sideTab, drawerOpen } from './commands';

const ENGINE_NAME: Record<string, string> = {
  google: 'Google',
  litellm: 'LLM service',
  offline: 'Offline model',
  apertium: 'Apertium',
};

export function connectionSummary(): { label: string; tone: 'ok' | 'warn' | 'bad' } {
  const c = connectionView.value;
  if (c.status === 'connected') return { label: 'Connected', tone: 'ok' };
  if (c.status === 'failed') return { label: 'Cannot connect', tone: 'bad' };
  if (c.everConnected) return { label: 'Reconnecting', tone: 'warn' };
  return { label: 'Connecting', tone: 'warn' };
}

export function TopBar() {
  const conn = connectionSummary();
  const tr = translator.value;
  // Apertium active with a pair it has not installed: its jobs would fail.
  const lacking =
    tr?.active === 'apertium' && !hasPair(apertiumPairs.value, tr.source, tr.target)
      ? pairAdvice(apertiumPairs.value, tr.source, tr.target).text
      : null;
  const manga = state.value.manga;
  const theme = prefs.value.theme;
  const dark = theme === 'dark' || (theme === 'system' && matchMedia('(prefers-color-scheme: dark)').matches);
  return (
    <header class="top-bar">
      <h1 class="brand">Pagewright</h1>
      <span class={`chip conn ${conn.tone}`} role="status" aria-label={`Connection: ${conn.label}`}>
        <span aria-hidden="true">{conn.tone === 'ok' ? '● ' : conn.tone === 'warn' ? '◐ ' : '○ '}</span>
        {conn.label}
      </span>
      <button
        type="button"
        class="chip engine"
        aria-label={
          tr
            ? `Engine: ${ENGINE_NAME[tr.active] ?? tr.active} ${tr.active}, ${tr.source} to ${tr.target}.${lacking ? ` ${lacking}` : ''} Open engines`
            : 'Engine status unknown. Open engines'
        }
        title={
          tr ? `${languageLabel(tr.source)} → ${languageLabel(tr.target)}${lacking ? `\n${lacking}` : ''}` : undefined
        }
        onClick={() => {
          sideTab.value = 'engines';
          drawerOpen.value = true;
        }}
      >
        {tr ? (
          <>
            <span class="engine-name" data-testid="active-engine">
              {tr.active}
            </span>{' '}
            <span class="pair-codes">
              {tr.source} → {tr.target}
            </span>
            {lacking ? (
              <span class="pair-lacking" aria-hidden="true">
                {' '}
                ⚠
              </span>
            ) : null}
          </>
        ) : (
          'engine …'
        )}
        {engineBusy.value ? <span class="muted"> · busy</span> : null}
      </button>
      {manga ? (
        <span class="chip manga" aria-label={`Manga module: ${manga.state}`}>
          Manga: {manga.state}
        </span>
      ) : null}
      <span class="spacer" />
      <button
        type="button"
        class="icon-button"
        aria-label={dark ? 'Switch to light theme' : 'Switch to dark theme'}
        title={dark ? 'Light theme' : 'Dark theme'}
        onClick={() => setPref('theme', dark ? 'light' : 'dark')}
      >
        {dark ? '☀' : '☾'}
      </button>
      <button
        type="button"
        class="icon-button"
        aria-label="Keyboard shortcuts"
        title="Keyboard shortcuts (?)"
        onClick={() => (shortcutsOpen.value = true)}
      >
        ?
      </button>
      <button
        type="button"
        class="drawer-toggle"
        aria-controls="side-pane"
        aria-expanded={drawerOpen.value}
        onClick={() => (drawerOpen.value = !drawerOpen.value)}
      >
        Tools
      </button>
    </header>
  );
}

export function ConnectionBanner() {
  const c = connectionView.value;
  const down = c.status !== 'connected';
  const now = useNow(down);
  if (!down) return null;
  const failed = c.status === 'failed' || c.failures >= FAILURES_BEFORE_HINT;
  const everConnected = c.everConnected;
  const retryAt = c.retryAt ?? 0;
  const secs = retryAt ? Math.max(0, Math.ceil((retryAt - now) / 1000)) : 0;
  return (
    <div class={`banner ${failed ? 'bad' : 'warn'}`} role="alert">
      <strong>
        {failed
          ? 'Cannot connect to the Pagewright server.'
          : everConnected
            ? 'Connection lost. Reconnecting…'
            : 'Connecting to the server…'}
      </strong>
      {retryAt ? <span> Next try in {secs} s.</span> : null}
      {failed ? (
        <span>
          {' '}
          Open http://localhost:8766/ (pages opened from other addresses are refused), and check that Pagewright is
          running.
        </span>
      ) : null}
      <button type="button" onClick={retryConnection}>
        Retry now
      </button>
    </div>
  );
}

// A modal dialog that keeps focus inside and gives it back on close.
export function Dialog({
  title,
  onClose,
  children,
  wide = false,
}: {
  title: string;
  onClose: () => void;
  children: preact.ComponentChildren;
  wide?: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  // Focus moves in with the render itself, so a key pressed at once lands inside.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const el = ref.current!;
    (
      el.querySelector<HTMLElement>('[data-autofocus]') ??
      el.querySelector<HTMLElement>('button, [href], input, select, textarea')
    )?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      } else if (e.key === 'Tab') {
        const items = [
          ...el.querySelectorAll<HTMLElement>(
            'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])',
          ),
        ];
        if (!items.length) return;
        const first = items[0];
        const last = items[items.length - 1];
        if (e.shiftKey && document.activeElement === first) {
          e.preventDefault();
          last.focus();
        } else if (!e.shiftKey && document.activeElement === last) {
          e.preventDefault();
          first.focus();
        }
      }
    };
    el.addEventListener('keydown', onKey);
    return () => {
      el.removeEventListener('keydown', onKey);
      before?.focus();
    };
  }, []);
  return (
    <div class="backdrop" onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div
        class={`dialog ${wide ? 'wide' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby="dialog-title"
        ref={ref}
      >
        <div class="dialog-head">
          <h2 id="dialog-title">{title}</h2>
          <button type="button" class="icon-button" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

export function ShortcutsDialog() {
  if (!shortcutsOpen.value) return null;
  const rows: Array<[string, string]> = [
    ['↑ ↓', 'Move in the workspace tree'],
    ['→ ←', 'Open or close a folder; go to the parent'],
    ['Home / End', 'First or last item of the tree'],
    ['Letters', 'Jump to a name in the tree'],
    ['Enter', 'Open the file'],
    ['Shift+F10, Menu key', 'Actions for the item'],
    ['F2', 'Rename the item (tree)'],
    ['Delete', 'Delete the item (tree), after a question'],
    ['Ctrl+Enter', 'Translate (text box)'],
    ['+ / − / 0', 'Zoom in / out / fit (images)'],
    ['← → / PageUp PageDown', 'Previous / next page in the gallery (stops at the ends)'],
    ['G', 'Go to a page number (gallery)'],
    ['B (hold)', 'Show the original in the compare view'],
    ['Esc', 'Close a dialog or menu'],
    ['?', 'This list'],
  ];
  return (
    <Dialog title="Keyboard shortcuts" onClose={() => (shortcutsOpen.value = false)}>
      <table class="shortcuts">
        <tbody>
          {rows.map(([k, v]) => (
            <tr key={k}>
              <th scope="row">
                <kbd>{k}</kbd>
              </th>
              <td>{v}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="help">Shortcuts do not act while you type in a field.</p>
    </Dialog>
  );
}
