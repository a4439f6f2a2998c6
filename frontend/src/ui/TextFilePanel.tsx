import { state, treeIndex, activeJobFor } from '../store';
import { existingOutputs } from '../tree';
import { prefs, setPref } from '../prefs';
import { ACTIVE_STATES } from '../jobs';
import { JobCard, LastPair } from './JobView';
import { openFile, startTextFile } from './commands';
import { useId } from './common';
import { baseName, isBilingualOutput, textOutputPath } from '../paths';
import { TextModeChoice } from './OutputChoices';

export function TextFilePanel({ path }: { path: string }) {
  void state.value.jobs;
  const idx = treeIndex.value;
  const job = activeJobFor('text', path);
  const outs = idx ? existingOutputs(idx, path) : {};
  const chunk = prefs.value.chunkSize;
  const chunking = chunk === 1 ? 'line' : chunk <= 0 ? 'whole' : 'n';
  const chunkId = useId('chunk');
  const busy = job && (ACTIVE_STATES.has(job.state) || job.state === 'queued');
  const output = job?.state === 'done' ? job.outputPath : outs.single;
  const mode = prefs.value.textMode;
  return (
    <div class="panel-section">
      <h3>Translate text file</h3>
      <p class="path">{path}</p>
      <fieldset class="chunk">
        <legend>Lines per request</legend>
        <label>
          <input type="radio" name="chunk" checked={chunking === 'line'} onChange={() => setPref('chunkSize', 1)} /> One
          line at a time (recommended)
        </label>
        <label>
          <input type="radio" name="chunk" checked={chunking === 'n'} onChange={() => setPref('chunkSize', 20)} />{' '}
          Several lines
        </label>
        {chunking === 'n' ? (
          <div class="field inline">
            <label for={chunkId}>Lines per request</label>
            <input
              id={chunkId}
              type="number"
              min={2}
              max={1000}
              value={chunk}
              onChange={(e) =>
                setPref('chunkSize', Math.max(2, Math.floor(Number((e.target as HTMLInputElement).value) || 2)))
              }
            />
          </div>
        ) : null}
        <label>
          <input type="radio" name="chunk" checked={chunking === 'whole'} onChange={() => setPref('chunkSize', 0)} />{' '}
          Whole file in one request
        </label>
        <p class="help">
          One line per request keeps every line's translation on its own line; larger chunks are faster but the engine
          may merge lines.
        </p>
      </fieldset>
      <TextModeChoice />
      <div class="actions">
        <button type="button" class="primary" onClick={() => startTextFile(path)} disabled={!!busy}>
          Translate file
        </button>
        {output ? (
          <>
            <button type="button" onClick={() => openFile(output)}>
              Open output
            </button>
            {isBilingualOutput(output) ? null : (
              <button type="button" onClick={() => openFile(path, { sideBySide: true })}>
                Open side by side
              </button>
            )}
          </>
        ) : null}
      </div>
      <p class="help">
        The output is written beside the file, named <code>{baseName(textOutputPath(path, mode, false))}</code>.
        Cancelling discards the partial work; with the translation memory on, a new run does not ask the engine again
        for lines already translated.
      </p>
      {job ? (
        <JobCard job={job} unit="lines">
          {job.state === 'running' || job.state === 'cancelling' ? <LastPair job={job} what="line" /> : null}
        </JobCard>
      ) : null}
    </div>
  );
}
