import { state, treeIndex } from '../store';
import { isBook, isTextSource, viewKind, baseName } from '../paths';
import { sideTab, drawerOpen, startBook, type SideTab } from './commands';
import { TextFilePanel } from './TextFilePanel';
import { BookCard } from './BookPanel';
import { FolderPanel } from './FolderPanel';
import { StringPanel } from './StringPanel';
import { EnginesPanel } from './EnginesPanel';
import { SettingsPanel } from './SettingsPanel';
import { actionExtensions, sideTabExtensions } from './extensions';

const BUILT_IN: ReadonlyArray<[SideTab, string]> = [
  ['actions', 'Actions'],
  ['strings', 'Translate text'],
  ['engines', 'Engines'],
  ['settings', 'Settings'],
];

export function SidePane() {
  const tab = sideTab.value;
  const TABS: ReadonlyArray<[SideTab, string]> = [
    ...BUILT_IN.slice(0, 3),
    ...sideTabExtensions.map((t) => [t.id, t.label] as [SideTab, string]),
    BUILT_IN[3],
  ];
  const extra = sideTabExtensions.find((t) => t.id === tab);
  return (
    <aside class={`pane side-pane ${drawerOpen.value ? 'open' : ''}`} aria-label="Actions and tools" id="side-pane">
      <div class="side-tabs" role="tablist" aria-label="Tools">
        {TABS.map(([id, label]) => (
          <button
            type="button"
            role="tab"
            key={id}
            id={`side-tab-${id}`}
            aria-selected={tab === id}
            aria-controls="side-panel"
            tabIndex={tab === id ? 0 : -1}
            onClick={() => (sideTab.value = id)}
            onKeyDown={(e) => {
              const i = TABS.findIndex(([t]) => t === tab);
              let next = -1;
              if (e.key === 'ArrowRight') next = (i + 1) % TABS.length;
              else if (e.key === 'ArrowLeft') next = (i + TABS.length - 1) % TABS.length;
              if (next < 0) return;
              e.preventDefault();
              sideTab.value = TABS[next][0];
              document.getElementById(`side-tab-${TABS[next][0]}`)?.focus();
            }}
          >
            {label}
          </button>
        ))}
        <button
          type="button"
          class="icon-button drawer-close"
          aria-label="Close the side panel"
          onClick={() => (drawerOpen.value = false)}
        >
          ×
        </button>
      </div>
      <div class="side-body" role="tabpanel" id="side-panel" aria-labelledby={`side-tab-${tab}`}>
        {extra ? (
          extra.render()
        ) : tab === 'actions' ? (
          <ActionPanel />
        ) : tab === 'strings' ? (
          <StringPanel />
        ) : tab === 'engines' ? (
          <EnginesPanel />
        ) : (
          <SettingsPanel />
        )}
      </div>
    </aside>
  );
}

function ActionPanel() {
  const sel = state.value.selection;
  const idx = treeIndex.value;
  const node = sel ? idx?.byPath.get(sel) : undefined;
  let body: preact.ComponentChildren;
  if (!sel || !node)
    body = <p class="muted">Select a file or folder in the workspace to see what can be done with it.</p>;
  else {
    const ext = actionExtensions.map((f) => f(sel)).find(Boolean);
    if (ext) body = ext;
    else if (node.type === 'directory') body = <FolderPanel path={sel} />;
    else if (isTextSource(sel)) body = <TextFilePanel path={sel} />;
    else if (isBook(sel)) body = <BookCard path={sel} onStart={() => startBook(sel)} />;
    else {
      body = (
        <div class="panel-section">
          <h3>{baseName(sel)}</h3>
          <p class="path">{sel}</p>
          <p class="muted">
            {viewKind(sel) === 'unlisted'
              ? 'This file type cannot be previewed or translated.'
              : 'No translation jobs for this file type.'}
          </p>
        </div>
      );
    }
  }
  return (
    <div>
      <h2 id="action-panel-heading" class="sr-only" tabIndex={-1}>
        Actions for the selection
      </h2>
      {body}
    </div>
  );
}
