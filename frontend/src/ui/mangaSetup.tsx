// Plugs the manga screens into the workbench: a side tab, the action panel
// for pages and folders, tree menu entries, viewers, and dropping page
// images anywhere on the window.
import { treeIndex, state } from '../store';
import { isPageInput } from '../paths';
import {
  actionExtensions,
  menuExtensions,
  sideTabExtensions,
  tabLabelExtensions,
  viewerExtensions,
} from './extensions';
import { FolderPanel } from './FolderPanel';
import {
  MangaTab,
  PagePanel,
  MangaFolderSection,
  startPage,
  startMangaFolder,
  openGallery,
  mangaBlocked,
  queueInlineFiles,
} from './MangaPanel';
import { mangaViewer, mangaTabLabel, hasCompare } from './MangaViews';
import { VolumeFolderSection } from './VolumePanel';
import { ProofreadSection } from './Proofread';
import { pageDocumentCount } from '../proofread';
import { openFile, showActions } from './commands';
import { prefs } from '../prefs';

let installed = false;

export function installManga(): void {
  if (installed) return;
  installed = true;
  sideTabExtensions.push({ id: 'manga', label: 'Manga', render: () => <MangaTab /> });
  viewerExtensions.push(mangaViewer);
  tabLabelExtensions.push(mangaTabLabel);
  actionExtensions.push((path) => {
    const node = treeIndex.value?.byPath.get(path);
    if (!node) return null;
    if (node.type === 'directory') {
      return (
        <div>
          <FolderPanel path={path} />
          <div class="panel-section">
            <MangaFolderSection path={path} />
            {pageDocumentCount(treeIndex.value, path) ? <ProofreadSection path={path} kind="pages" /> : null}
            <VolumeFolderSection path={path} />
          </div>
        </div>
      );
    }
    return isPageInput(path) ? <PagePanel path={path} /> : null;
  });
  menuExtensions.push((path) => {
    const node = treeIndex.value?.byPath.get(path);
    if (!node) return [];
    void state.value;
    if (node.type === 'directory') {
      const entries = [{ label: 'Open gallery', run: () => openGallery(path) }];
      if (!mangaBlocked())
        entries.unshift({
          label: 'Translate manga pages',
          run: () => {
            showActions(path);
            startMangaFolder(path, prefs.value.mangaOutputFolder);
          },
        });
      return entries;
    }
    if (!isPageInput(path)) return [];
    const entries = [];
    if (!mangaBlocked())
      entries.push({
        label: 'Translate page',
        run: () => {
          showActions(path);
          startPage(path);
        },
      });
    if (hasCompare(path)) entries.push({ label: 'Compare with result', run: () => openFile(path) });
    return entries;
  });
  // Image files dropped anywhere become inline page jobs; other drops are
  // left alone (and never open the file in place of the workbench).
  window.addEventListener('dragover', (e) => {
    if (e.dataTransfer && [...e.dataTransfer.types].includes('Files')) e.preventDefault();
  });
  window.addEventListener('drop', (e) => {
    if (!e.dataTransfer?.files.length) return;
    e.preventDefault();
    void queueInlineFiles(Array.from(e.dataTransfer.files));
  });
}
