import { useEffect, useRef, useState } from 'preact/hooks';
import { request, state, treeIndex, failureOf } from '../store';
import type {
  Backend,
  GlossaryMsg,
  GlossarySavedMsg,
  ServerMessage,
  TranslationMemoryClearedMsg,
  TranslationMemorySettingMsg,
  TranslationMemoryStatsMsg,
} from '../protocol';
import type { Failure } from '../hints';
import { formatBytes, glossaryFolderFor, mergeRows, parseGlossaryTsv, rowsToSave, type GlossaryRow } from '../glossary';
import { ErrorText, Notice, useId } from './common';

// The glossary of a workspace folder (its glossary.tsv) and the translation
// memory's switch, counts and clearing.
export function GlossaryTab() {
  return (
    <div>
      <GlossaryEditor />
      <MemorySection />
    </div>
  );
}

const isType =
  <T extends ServerMessage>(type: T['type']) =>
  (m: ServerMessage): m is T =>
    m.type === type;

function GlossaryEditor() {
  const sel = state.value.selection;
  const node = sel ? treeIndex.value?.byPath.get(sel) : undefined;
  const folder = glossaryFolderFor(node ? sel : null, node?.type === 'directory');
  const [loaded, setLoaded] = useState<string | null>(null); // the folder the rows belong to
  const [rows, setRows] = useState<GlossaryRow[]>([]);
  const [dirty, setDirty] = useState(false);
  const [note, setNote] = useState<{ tone: 'ok' | 'warn'; text: string } | null>(null);
  const [error, setError] = useState<Failure | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const load = async (path: string) => {
    setError(null);
    setNote(null);
    try {
      const reply = await request(
        { type: 'get_glossary', folder_path: path },
        (m): m is GlossaryMsg => m.type === 'glossary' && m.folder_path === path,
      );
      if (reply.error) setError({ text: reply.error, code: reply.code, reply: reply.type });
      setRows(reply.entries.map((e) => ({ ...e })));
      setLoaded(path);
      setDirty(false);
    } catch (e) {
      setError(failureOf(e));
    }
  };
  // Follows the selection unless there are unsaved edits.
  useEffect(() => {
    if (folder !== loaded && !dirty) void load(folder);
  }, [folder]);

  const edit = (i: number, field: keyof GlossaryRow, value: string) => {
    setRows(rows.map((r, j) => (j === i ? { ...r, [field]: value } : r)));
    setDirty(true);
    setNote(null);
  };
  const save = async () => {
    if (loaded === null) return;
    const { entries, problem } = rowsToSave(rows);
    if (problem) {
      setNote({ tone: 'warn', text: problem });
      return;
    }
    try {
      const reply = await request(
        { type: 'set_glossary', folder_path: loaded, entries },
        (m): m is GlossarySavedMsg => m.type === 'glossary_saved' && m.folder_path === loaded,
      );
      if (reply.success) {
        setRows(entries);
        setDirty(false);
        setNote({
          tone: 'ok',
          text: `Saved ${entries.length} ${entries.length === 1 ? 'term' : 'terms'} to ${loaded}/glossary.tsv.`,
        });
      } else setError({ text: reply.error ?? 'The glossary was not saved.', code: reply.code, reply: reply.type });
    } catch (e) {
      setError(failureOf(e));
    }
  };
  const importFile = async (file: File | undefined) => {
    if (!file) return;
    const imported = parseGlossaryTsv(await file.text());
    setRows(mergeRows(rows, imported));
    setDirty(true);
    setNote({
      tone: imported.length ? 'ok' : 'warn',
      text: imported.length
        ? `Imported ${imported.length} ${imported.length === 1 ? 'term' : 'terms'} from ${file.name}; save to keep them.`
        : `${file.name} holds no terms (one per line: source, tab, target, optional note).`,
    });
  };

  return (
    <section class="panel-section glossary" aria-labelledby="glossary-heading">
      <h3 id="glossary-heading">Glossary</h3>
      <p class="help">
        Terms for documents in <code>{loaded ?? folder}</code> and its subfolders (the nearest folder's glossary wins).
        LLM and offline engines are told the terms a text contains; with Google, each term is replaced by your
        translation.
      </p>
      {dirty && folder !== loaded ? (
        <Notice tone="warn">
          The selection moved to <code>{folder}</code>; these unsaved edits still belong to <code>{loaded}</code>.{' '}
          <button
            type="button"
            class="link"
            onClick={() => {
              setDirty(false);
              void load(folder);
            }}
          >
            Discard them and open {folder}
          </button>
        </Notice>
      ) : null}
      {error ? <ErrorText {...error} /> : null}
      {rows.length ? (
        <table class="glossary-table">
          <caption class="sr-only">Glossary terms of {loaded ?? folder}</caption>
          <thead>
            <tr>
              <th scope="col">Source term</th>
              <th scope="col">Translation</th>
              <th scope="col">Note</th>
              <th scope="col">
                <span class="sr-only">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={i}>
                <td>
                  <input
                    type="text"
                    value={r.source}
                    aria-label={`Source term ${i + 1}`}
                    onInput={(e) => edit(i, 'source', e.currentTarget.value)}
                  />
                </td>
                <td>
                  <input
                    type="text"
                    value={r.target}
                    aria-label={`Translation ${i + 1}`}
                    onInput={(e) => edit(i, 'target', e.currentTarget.value)}
                  />
                </td>
                <td>
                  <input
                    type="text"
                    value={r.note}
                    aria-label={`Note ${i + 1}`}
                    onInput={(e) => edit(i, 'note', e.currentTarget.value)}
                  />
                </td>
                <td>
                  <button
                    type="button"
                    class="icon-button"
                    aria-label={`Delete term ${i + 1}${r.source ? ` (${r.source})` : ''}`}
                    onClick={() => {
                      setRows(rows.filter((_, j) => j !== i));
                      setDirty(true);
                      setNote(null);
                    }}
                  >
                    ×
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : (
        <p class="glossary-empty muted">
          {loaded === null
            ? 'Reading the glossary…'
            : 'No terms yet. Add one, or import a TSV file (a term, a tab, its translation, and an optional note after another tab on each line).'}
        </p>
      )}
      <div class="actions">
        <button
          type="button"
          disabled={loaded === null}
          onClick={() => {
            setRows([...rows, { source: '', target: '', note: '' }]);
            setDirty(true);
          }}
        >
          Add term
        </button>
        <button type="button" onClick={() => fileInput.current?.click()}>
          Import TSV…
        </button>
        <input
          ref={fileInput}
          hidden
          aria-label="Glossary file to import"
          type="file"
          accept=".tsv,.txt,text/tab-separated-values,text/plain"
          onChange={(e) => {
            void importFile(e.currentTarget.files?.[0]);
            e.currentTarget.value = '';
          }}
        />
        <button type="button" class="primary" disabled={loaded === null || !dirty} onClick={() => void save()}>
          Save glossary
        </button>
      </div>
      {note ? <Notice tone={note.tone}>{note.text}</Notice> : null}
    </section>
  );
}

const CLEAR_CHOICES: ReadonlyArray<{ id: '' | Backend; name: string }> = [
  { id: '', name: 'All engines' },
  { id: 'google', name: 'Google' },
  { id: 'litellm', name: 'LLM service' },
  { id: 'offline', name: 'Offline model' },
  { id: 'apertium', name: 'Apertium' },
];

function MemorySection() {
  const [stats, setStats] = useState<TranslationMemoryStatsMsg | null>(null);
  const [engine, setEngine] = useState<'' | Backend>('');
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const engineId = useId('memory-engine');

  const refresh = async () => {
    try {
      setStats(
        await request(
          { type: 'get_translation_memory_stats' },
          isType<TranslationMemoryStatsMsg>('translation_memory_stats'),
        ),
      );
      setError(null);
    } catch (e) {
      setError((e as Error).message);
    }
  };
  useEffect(() => {
    void refresh();
  }, []);
  const toggle = async (enabled: boolean) => {
    try {
      await request(
        { type: 'set_translation_memory', enabled },
        isType<TranslationMemorySettingMsg>('translation_memory_setting'),
      );
      await refresh();
    } catch (e) {
      setError((e as Error).message);
    }
  };
  const clear = async () => {
    const which = CLEAR_CHOICES.find((c) => c.id === engine)!.name;
    if (
      !window.confirm(
        engine ? `Forget every remembered translation of ${which}?` : 'Forget every remembered translation?',
      )
    )
      return;
    try {
      const reply = await request(
        engine ? { type: 'clear_translation_memory', engine } : { type: 'clear_translation_memory' },
        isType<TranslationMemoryClearedMsg>('translation_memory_cleared'),
      );
      setNote(`Removed ${reply.removed} ${reply.removed === 1 ? 'entry' : 'entries'}${engine ? ` of ${which}` : ''}.`);
      await refresh();
    } catch (e) {
      setError((e as Error).message);
    }
  };

  return (
    <section class="panel-section memory" aria-labelledby="memory-heading">
      <div class="section-head">
        <h3 id="memory-heading">Translation memory</h3>
        <button type="button" onClick={() => void refresh()}>
          Refresh
        </button>
      </div>
      <p class="help">
        Texts already translated with the same engine, languages and glossary terms are taken from the memory instead of
        being sent again.
      </p>
      {error ? <ErrorText text={error} /> : null}
      <label>
        <input
          type="checkbox"
          checked={stats?.enabled ?? true}
          disabled={!stats}
          onChange={(e) => void toggle(e.currentTarget.checked)}
        />{' '}
        Remember translations
      </label>
      {stats ? (
        <dl class="memory-stats" aria-label="Translation memory statistics">
          <dt>Entries</dt>
          <dd>{stats.entries.toLocaleString('en-US')}</dd>
          <dt>Found this run</dt>
          <dd>{stats.hits.toLocaleString('en-US')}</dd>
          <dt>Sent to the engine this run</dt>
          <dd>{stats.misses.toLocaleString('en-US')}</dd>
          <dt>Database size</dt>
          <dd>{formatBytes(stats.file_size)}</dd>
        </dl>
      ) : (
        <p class="muted">Reading the statistics…</p>
      )}
      <div class="actions">
        <label for={engineId}>Clear for</label>
        <select id={engineId} value={engine} onChange={(e) => setEngine(e.currentTarget.value as '' | Backend)}>
          {CLEAR_CHOICES.map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
        <button type="button" class="danger" onClick={() => void clear()}>
          Clear memory
        </button>
      </div>
      {note ? <Notice tone="ok">{note}</Notice> : null}
    </section>
  );
}
