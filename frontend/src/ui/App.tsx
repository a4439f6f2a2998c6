import { useEffect } from 'preact/hooks';
import { announcement } from '../store';
import { TopBar, ConnectionBanner, ShortcutsDialog } from './TopBar';
import { TreePane } from './TreePane';
import { Viewer, isTyping } from './Viewer';
import { SidePane } from './SidePane';
import { Dock } from './Dock';
import { ContextMenu } from './ContextMenu';
import { FileDialogs } from './FileOps';
import { ProofreadDialogs } from './Proofread';
import { shortcutsOpen, contextMenu, drawerOpen, editingPage } from './commands';

export function App() {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTyping(e)) return;
      if (e.key === '?' && !e.ctrlKey && !e.altKey && !e.metaKey) {
        e.preventDefault();
        shortcutsOpen.value = true;
      } else if (e.key === 'Escape') {
        if (contextMenu.value) contextMenu.value = null;
        else if (drawerOpen.value) drawerOpen.value = false;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div class={`app ${editingPage.value ? 'editing-page' : ''}`}>
      <a class="skip-link" href="#main">
        Skip to the viewer
      </a>
      <TopBar />
      <ConnectionBanner />
      <div class="workbench">
        <TreePane />
        <Viewer />
        <SidePane />
      </div>
      <Dock />
      <ContextMenu />
      <ShortcutsDialog />
      <FileDialogs />
      <ProofreadDialogs />
      <div class="sr-only" aria-live="polite" role="status" id="announcer">
        {announcement.value}
      </div>
    </div>
  );
}
