// What text and book jobs write, and whether folder runs leave the files
// already done: choices kept in the preferences, shown in the job panels.
import { prefs, setPref, type FolderRunKind } from '../prefs';
import { baseName, fileUrl } from '../paths';
import type { BookOutputFormat, TextOutputMode } from '../protocol';
import { PathLink, useId } from './common';
import { openFile } from './commands';

const BOOK_FORMATS: Array<[BookOutputFormat, string]> = [
  ['txt', 'Text (.txt)'],
  ['epub', 'Translated book (.epub)'],
  ['bilingual_epub', 'Bilingual book (.epub)'],
];

const TEXT_MODES: Array<[TextOutputMode, string]> = [
  ['translation', 'Translation only'],
  ['bilingual', 'Bilingual (original line, then translation)'],
];

function Choice<T extends string>({
  legend,
  options,
  value,
  onChange,
}: {
  legend: string;
  options: Array<[T, string]>;
  value: T;
  onChange: (v: T) => void;
}) {
  const name = useId('choice');
  return (
    <fieldset class="output-choice">
      <legend>{legend}</legend>
      {options.map(([v, label]) => (
        <label key={v}>
          <input type="radio" name={name} checked={value === v} onChange={() => onChange(v)} /> {label}
        </label>
      ))}
    </fieldset>
  );
}

export function BookFormatChoice() {
  return (
    <Choice
      legend="Output format"
      options={BOOK_FORMATS}
      value={prefs.value.bookFormat}
      onChange={(v) => setPref('bookFormat', v)}
    />
  );
}

export function TextModeChoice() {
  return (
    <Choice
      legend="Output"
      options={TEXT_MODES}
      value={prefs.value.textMode}
      onChange={(v) => setPref('textMode', v)}
    />
  );
}

export function SkipExistingChoice({ kind }: { kind: FolderRunKind }) {
  const skip = prefs.value.skipExisting;
  return (
    <label class="toggle skip-existing">
      <input
        type="checkbox"
        checked={skip[kind]}
        onChange={(e) => setPref('skipExisting', { ...skip, [kind]: (e.target as HTMLInputElement).checked })}
      />{' '}
      Skip files already translated
    </label>
  );
}

// A book's outputs that exist: each opens in the viewer or downloads.
export function BookOutputs({ outputs }: { outputs: string[] }) {
  if (!outputs.length) return null;
  return (
    <ul class="book-outputs" aria-label="Outputs of this book">
      {outputs.map((p) => (
        <li key={p}>
          <PathLink path={p} label={baseName(p)} onOpen={openFile} />
          <a class="download" href={fileUrl(p)} download={baseName(p)} aria-label={`Download ${baseName(p)}`}>
            Download
          </a>
        </li>
      ))}
    </ul>
  );
}
