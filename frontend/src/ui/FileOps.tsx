// Changing the workspace from the page: uploads (dropped on the tree or
// chosen), new folders, renames, deletions and starting a book over, with the
// dialogs that confirm them.

import { signal } from '@preact/signals';
import { useState } from 'preact/hooks';
import { announce, dispatch, fileOperation, send, state, treeIndex } from '../store';
import { baseName, dirName, fileUrl, outputsOf } from '../paths';
import { countFiles, nameProblem, renamedPath, uploadOutcome, uploadPath, uploadRefusal } from '../fileops';
import { Dialog } from './TopBar';
import { select } from './commands';
import { ErrorText, Notice, ProgressBar, useId } from './common';
import type { Failure } from '../hints';

// --- dialogs --------------------------------------------------------------------

interface OverwriteChoice {
  replace: boolean;
  forAll: boolean;
}

export type FileDialog =
  | { kind: 'new-folder'; parent: string }
  | { kind: 'rename'; path: string }
  | { kind: 'delete'; path: string }
  | { kind: 'start-over'; book: string }
  | { kind: 'overwrite'; path: string; size: number; others: number; answer: (c: OverwriteChoice) => void };

export const fileDialog = signal<FileDialog | null>(null);

export function askNewFolder(parent: string): void {
  fileDialog.value = { kind: 'new-folder', parent };
}
export function askRename(path: string): void {
  if (path !== 'files') fileDialog.value = { kind: 'rename', path };
}
export function askDelete(path: string): void {
  if (path !== 'files') fileDialog.value = { kind: 'delete', path };
}
export function askStartOver(book: string): void {
  fileDialog.value = { kind: 'start-over', book };
}

export function FileDialogs() {
  const d = fileDialog.value;
  if (!d) return null;
  const close = () => (fileDialog.value = null);
  switch (d.kind) {
    case 'new-folder':
      return (
        <NameDialog
          key={`new:${d.parent}`}
          title="New folder"
          folder={d.parent}
          initial=""
          action="Create folder"
          onClose={close}
          run={(name) => createFolder(`${d.parent}/${name}`)}
        />
      );
    case 'rename':
      return (
        <NameDialog
          key={`rename:${d.path}`}
          title={`Rename ${baseName(d.path)}`}
          folder={dirName(d.path)}
          initial={baseName(d.path)}
          current={d.path}
          action="Rename"
          onClose={close}
          run={(name) => fileOperation({ type: 'rename_path', path: d.path, new_path: renamedPath(d.path, name) })}
        />
      );
    case 'delete':
      return <DeleteDialog path={d.path} onClose={close} />;
    case 'start-over':
      return <StartOverDialog book={d.book} onClose={close} />;
    case 'overwrite':
      return <OverwriteDialog d={d} />;
  }
}

// A new folder becomes the selection, so that uploads go into it.
async function createFolder(path: string): Promise<Failure | null> {
  const err = await fileOperation({ type: 'create_folder', path });
  if (!err) select(path);
  return err;
}

function NameDialog(p: {
  title: string;
  folder: string;
  initial: string;
  current?: string;
  action: string;
  onClose: () => void;
  run: (name: string) => Promise<Failure | null>;
}) {
  const [name, setName] = useState(p.initial);
  const [touched, setTouched] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<Failure | null>(null);
  const id = useId('name');
  const problem =
    name === p.initial && p.current
      ? 'Enter a different name.'
      : nameProblem(name, p.folder, treeIndex.value, p.current);
  const submit = async (e: Event) => {
    e.preventDefault();
    setTouched(true);
    if (problem || busy) return;
    setBusy(true);
    setError(null);
    const err = await p.run(name);
    setBusy(false);
    if (err) setError(err);
    else p.onClose();
  };
  return (
    <Dialog title={p.title} onClose={p.onClose}>
      <form onSubmit={submit}>
        <p class="help">
          In <code>{p.folder}</code>
        </p>
        <div class="field">
          <label for={id}>Name</label>
          <input
            id={id}
            type="text"
            value={name}
            data-autofocus
            autocomplete="off"
            spellcheck={false}
            aria-invalid={touched && !!problem}
            aria-describedby={`${id}-problem`}
            ref={(el) => {
              // The name without its extension is selected, ready to be typed over.
              if (el && !el.dataset.ready) {
                el.dataset.ready = '1';
                const dot = p.initial.lastIndexOf('.');
                el.setSelectionRange(0, dot > 0 ? dot : p.initial.length);
              }
            }}
            onInput={(e) => {
              setTouched(true);
              setName((e.target as HTMLInputElement).value);
            }}
          />
          <div id={`${id}-problem`} class="help field-problem">
            {touched && problem ? problem : ''}
          </div>
        </div>
        {error ? <ErrorText {...error} /> : null}
        <div class="actions dialog-actions">
          <button type="button" onClick={p.onClose}>
            Cancel
          </button>
          <button type="submit" class="primary" disabled={busy || (touched && !!problem)}>
            {busy ? 'Working…' : p.action}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

function ConfirmDialog(p: {
  title: string;
  action: string;
  onClose: () => void;
  run: () => Promise<Failure | null>;
  children: preact.ComponentChildren;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<Failure | null>(null);
  const go = async () => {
    setBusy(true);
    setError(null);
    const err = await p.run();
    setBusy(false);
    if (err) setError(err);
    else p.onClose();
  };
  return (
    <Dialog title={p.title} onClose={p.onClose}>
      {p.children}
      {error ? <ErrorText {...error} /> : null}
      <div class="actions dialog-actions">
        <button type="button" data-autofocus onClick={p.onClose}>
          Cancel
        </button>
        <button type="button" class="danger" disabled={busy} onClick={go}>
          {busy ? 'Working…' : p.action}
        </button>
      </div>
    </Dialog>
  );
}

function DeleteDialog({ path, onClose }: { path: string; onClose: () => void }) {
  const idx = treeIndex.value;
  const node = idx?.byPath.get(path);
  const isDir = node?.type === 'directory';
  const files = isDir ? countFiles(idx, path) : 0;
  return (
    <ConfirmDialog
      title={`Delete ${baseName(path)}?`}
      action="Delete"
      onClose={onClose}
      run={() => fileOperation({ type: 'delete_path', path, recursive: isDir })}
    >
      <p>
        {isDir ? 'The folder ' : ''}
        <code>{path}</code>
        {isDir
          ? files
            ? ` and the ${files} file${files === 1 ? '' : 's'} in it will be deleted.`
            : ' will be deleted.'
          : ' will be deleted.'}
      </p>
      <Notice tone="warn">This cannot be undone: deleted files do not go to a wastebasket.</Notice>
    </ConfirmDialog>
  );
}

function StartOverDialog({ book, onClose }: { book: string; onClose: () => void }) {
  const st = state.value.epubStatus[book];
  const progress = outputsOf(book).progress!;
  const run = async () => {
    const err = await fileOperation({ type: 'delete_path', path: progress, recursive: false });
    send({ type: 'get_epub_translation_status', file_path: book });
    return err;
  };
  return (
    <ConfirmDialog title={`Start ${baseName(book)} over?`} action="Start over" onClose={onClose} run={run}>
      <p>
        The saved progress{st?.has_progress ? ` (${st.completed} of ${st.total} segments translated)` : ''} is deleted:{' '}
        <code>{baseName(progress)}</code>. The next run translates the book from its first segment.
      </p>
      {st?.output_exists ? (
        <p class="help">The earlier output {baseName(st.output_path)} stays until the next run replaces it.</p>
      ) : null}
    </ConfirmDialog>
  );
}

function OverwriteDialog({ d }: { d: Extract<FileDialog, { kind: 'overwrite' }> }) {
  const [forAll, setForAll] = useState(false);
  const answer = (replace: boolean) => {
    fileDialog.value = null;
    d.answer({ replace, forAll });
  };
  const id = useId('all');
  return (
    <Dialog title="Replace the existing file?" onClose={() => answer(false)}>
      <p>
        <code>{d.path}</code> already exists. Replace it with the uploaded file ({formatBytes(d.size)})?
      </p>
      {d.others > 0 ? (
        <div class="field inline">
          <input
            id={id}
            type="checkbox"
            checked={forAll}
            onChange={(e) => setForAll((e.target as HTMLInputElement).checked)}
          />
          <label for={id}>
            Do the same for the other {d.others} upload{d.others === 1 ? '' : 's'} that exist
          </label>
        </div>
      ) : null}
      <div class="actions dialog-actions">
        <button type="button" data-autofocus onClick={() => answer(false)}>
          Keep the existing file
        </button>
        <button type="button" class="danger" onClick={() => answer(true)}>
          Replace
        </button>
      </div>
    </Dialog>
  );
}

// --- uploads ----------------------------------------------------------------------

export type UploadState = 'waiting' | 'uploading' | 'created' | 'replaced' | 'skipped' | 'failed';

export interface Upload {
  id: number;
  path: string;
  size: number;
  loaded: number;
  state: UploadState;
  error?: string;
  file?: File; // dropped once sent
}

export const uploads = signal<Upload[]>([]);
let uploadCounter = 0;
let uploading = false;

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 * 1024 * 1024) return `${(n / 1024 / 1024).toFixed(1)} MB`;
  return `${(n / 1024 / 1024 / 1024).toFixed(2)} GB`;
}

function setUpload(id: number, change: Partial<Upload>): void {
  uploads.value = uploads.value.map((u) => (u.id === id ? { ...u, ...change } : u));
}

// Queues files for upload into a folder; each goes as HTTP PUT, one after another.
export function uploadFiles(folder: string, files: ReadonlyArray<{ file: File; relative: string }>): void {
  if (!files.length) return;
  const added: Upload[] = files.map(({ file, relative }) => {
    const refusal = uploadRefusal(file.name, file.size);
    return {
      id: ++uploadCounter,
      path: uploadPath(folder, relative),
      size: file.size,
      loaded: 0,
      state: refusal ? 'failed' : 'waiting',
      error: refusal ?? undefined,
      file: refusal ? undefined : file,
    };
  });
  uploads.value = [...uploads.value, ...added];
  // The new files are shown where they land.
  const open: string[] = [];
  for (let p = folder; p && p !== 'files'; p = dirName(p)) open.push(p);
  dispatch({ kind: 'expand_many', paths: open });
  void runUploads();
}

async function runUploads(): Promise<void> {
  if (uploading) return;
  uploading = true;
  let decision: boolean | null = null; // "the same for all" answer of this round
  // Whether to replace an existing file: asked once per file, or once for all.
  const replaceExisting = async (u: Upload): Promise<boolean> => {
    if (decision !== null) return decision;
    const others = uploads.value.filter((o) => o.state === 'waiting' && o.id !== u.id).length;
    const choice = await new Promise<OverwriteChoice>((answer) => {
      fileDialog.value = { kind: 'overwrite', path: u.path, size: u.size, others, answer };
    });
    if (choice.forAll) decision = choice.replace;
    return choice.replace;
  };
  try {
    for (;;) {
      const next = uploads.value.find((u) => u.state === 'waiting');
      if (!next) break;
      // A name the tree already shows is asked about before anything is sent;
      // the server's 409 covers a file that appeared meanwhile.
      const known = treeIndex.value?.byPath.get(next.path)?.type === 'file';
      let outcome: ReturnType<typeof uploadOutcome> = { state: 'exists' };
      if (!known) outcome = await put(next, false);
      if (outcome.state === 'exists') {
        if (!(await replaceExisting(next))) {
          setUpload(next.id, { state: 'skipped', error: 'Kept the existing file.', file: undefined });
          continue;
        }
        outcome = await put(next, true);
      }
      if (outcome.state === 'created' || outcome.state === 'replaced') {
        setUpload(next.id, { state: outcome.state, loaded: next.size, file: undefined, error: undefined });
        announce(`Uploaded ${baseName(next.path)}`);
      } else if (outcome.state === 'failed') {
        setUpload(next.id, { state: 'failed', error: outcome.error, file: undefined });
        announce(`Upload of ${baseName(next.path)} failed`);
      }
    }
  } finally {
    uploading = false;
  }
}

function put(u: Upload, overwrite: boolean): Promise<ReturnType<typeof uploadOutcome>> {
  setUpload(u.id, { state: 'uploading', loaded: 0 });
  return new Promise((resolve) => {
    const xhr = new XMLHttpRequest();
    xhr.open('PUT', fileUrl(u.path));
    if (overwrite) xhr.setRequestHeader('X-Overwrite', '1');
    xhr.upload.onprogress = (e) => setUpload(u.id, { loaded: e.loaded });
    xhr.onload = () => resolve(uploadOutcome(xhr.status, xhr.responseText));
    xhr.onerror = () => resolve(uploadOutcome(0, ''));
    xhr.send(u.file ?? null);
  });
}

// The files of a drop, with dropped folders walked (their structure kept).
// Items must be read during the drop event itself.
export function droppedFiles(dt: DataTransfer): Promise<Array<{ file: File; relative: string }>> {
  const direct: Array<{ file: File; relative: string }> = [];
  const folders: FileSystemDirectoryEntry[] = [];
  for (const item of [...dt.items]) {
    if (item.kind !== 'file') continue;
    const entry = item.webkitGetAsEntry?.();
    if (entry?.isDirectory) folders.push(entry as FileSystemDirectoryEntry);
    else {
      const file = item.getAsFile();
      if (file) direct.push({ file, relative: file.name });
    }
  }
  return Promise.all(folders.map((f) => walkFolder(f, f.name))).then((lists) => [...direct, ...lists.flat()]);
}

async function walkFolder(
  dir: FileSystemDirectoryEntry,
  prefix: string,
): Promise<Array<{ file: File; relative: string }>> {
  const reader = dir.createReader();
  const out: Array<{ file: File; relative: string }> = [];
  for (;;) {
    const batch = await new Promise<FileSystemEntry[]>((ok, fail) => reader.readEntries(ok, fail));
    if (!batch.length) break;
    for (const e of batch) {
      if (e.isDirectory) out.push(...(await walkFolder(e as FileSystemDirectoryEntry, `${prefix}/${e.name}`)));
      else {
        const file = await new Promise<File>((ok, fail) => (e as FileSystemFileEntry).file(ok, fail));
        out.push({ file, relative: `${prefix}/${e.name}` });
      }
    }
  }
  return out;
}

const UPLOAD_LABEL: Record<UploadState, string> = {
  waiting: 'Waiting',
  uploading: 'Uploading',
  created: 'Uploaded',
  replaced: 'Replaced',
  skipped: 'Skipped',
  failed: 'Not uploaded',
};
const UPLOAD_ICON: Record<UploadState, string> = {
  waiting: '⋯',
  uploading: '↑',
  created: '✓',
  replaced: '✓',
  skipped: '–',
  failed: '✕',
};

export function UploadList() {
  const list = uploads.value;
  if (!list.length) return null;
  const finished = list.filter((u) => u.state !== 'waiting' && u.state !== 'uploading');
  return (
    <section class="uploads" aria-labelledby="uploads-heading">
      <div class="uploads-head">
        <h3 id="uploads-heading">Uploads</h3>
        {finished.length ? (
          <button
            type="button"
            class="link"
            onClick={() =>
              (uploads.value = uploads.value.filter((u) => u.state === 'waiting' || u.state === 'uploading'))
            }
          >
            Clear finished
          </button>
        ) : null}
      </div>
      <ul aria-label="Uploads">
        {list.map((u) => (
          <li key={u.id} class={`upload state-${u.state}`}>
            <div class="upload-line">
              <span class={`badge upload-${u.state}`}>
                <span aria-hidden="true">{UPLOAD_ICON[u.state]} </span>
                {UPLOAD_LABEL[u.state]}
              </span>
              <span class="upload-name" title={u.path}>
                {baseName(u.path)}
              </span>
              <span class="muted upload-size">{formatBytes(u.size)}</span>
            </div>
            {u.state === 'uploading' ? (
              <ProgressBar label={`Upload of ${baseName(u.path)}`} value={u.loaded} max={u.size || 1} />
            ) : null}
            {u.error ? <div class={u.state === 'failed' ? 'row-error' : 'row-note'}>{u.error}</div> : null}
          </li>
        ))}
      </ul>
    </section>
  );
}
