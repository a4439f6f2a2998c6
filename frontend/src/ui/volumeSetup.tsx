// Plugs volumes into the workbench: their viewer tab (also for a comic
// EPUB, beside its book card), the action panel, tree menu entries, the page
// rows of a run in the jobs dock, and the progress file a run keeps.
import { state, treeIndex } from '../store';
import { baseName, isBook, isVolumeName } from '../paths';
import {
  actionExtensions,
  jobDetailExtensions,
  menuExtensions,
  tabLabelExtensions,
  viewerExtensions,
} from './extensions';
import { BookCard } from './BookPanel';
import { VolumeView } from './VolumeView';
import { VOLUME_PREFIX, VolumePanel, VolumeRunPages, openVolume, startVolume, volumeBlocked } from './VolumePanel';
import { showActions, startBook } from './commands';

let installed = false;

// The volume a run's progress file (<stem>_translation_progress.json) belongs
// to, when it is a volume other than an EPUB (a book's has the same name).
function volumeOfProgress(path: string): string | undefined {
  const source = treeIndex.value?.sourceByOutput.get(path);
  return source && isVolumeName(source) && !isBook(source) ? source : undefined;
}

function VolumeProgressCard({ path, volume }: { path: string; volume: string }) {
  return (
    <div class="panel-section">
      <h3>Progress of a volume</h3>
      <p class="path">{path}</p>
      <p>
        Which pages of <code>{baseName(volume)}</code> are finished; a run goes on after them. The finished pages
        themselves are kept in a hidden folder beside it.
      </p>
      <div class="actions">
        <button type="button" class="primary" onClick={() => openVolume(volume)}>
          Open the volume
        </button>
        <button type="button" onClick={() => showActions(volume)}>
          Translate or resume…
        </button>
      </div>
    </div>
  );
}

export function installVolumes(): void {
  if (installed) return;
  installed = true;
  viewerExtensions.push((path) => {
    if (path.startsWith(VOLUME_PREFIX)) {
      const volume = path.slice(VOLUME_PREFIX.length);
      return <VolumeView path={volume} key={path} />;
    }
    if (isVolumeName(path) && !isBook(path)) return <VolumeView path={path} key={path} />;
    const volume = volumeOfProgress(path);
    return volume ? <VolumeProgressCard path={path} volume={volume} /> : null;
  });
  tabLabelExtensions.push((path) =>
    path.startsWith(VOLUME_PREFIX) ? `Pages: ${baseName(path.slice(VOLUME_PREFIX.length))}` : null,
  );
  actionExtensions.push((path) => {
    const node = treeIndex.value?.byPath.get(path);
    if (!node || node.type !== 'file') return null;
    if (isBook(path)) {
      // A comic EPUB is a book as well: its card, and its pages once the listing tells it is a comic.
      return (
        <div>
          <BookCard path={path} onStart={() => startBook(path)} />
          <VolumePanel path={path} asBook key={path} />
        </div>
      );
    }
    if (isVolumeName(path)) return <VolumePanel path={path} key={path} />;
    const volume = volumeOfProgress(path);
    return volume ? <VolumeProgressCard path={path} volume={volume} /> : null;
  });
  menuExtensions.push((path) => {
    if (!isVolumeName(path) || treeIndex.value?.byPath.get(path)?.type !== 'file') return [];
    void state.value;
    // An EPUB offers its pages once it is known to be a comic.
    if (isBook(path) && !state.value.volumes[path]) return [];
    const entries = [{ label: 'Open pages', run: () => openVolume(path) }];
    if (!volumeBlocked())
      entries.unshift({
        label: 'Translate volume',
        run: () => {
          showActions(path);
          startVolume(path);
        },
      });
    return entries;
  });
  jobDetailExtensions.push((job) =>
    job.kind === 'volume' ? { label: 'Pages', render: () => <VolumeRunPages job={job} /> } : null,
  );
}
