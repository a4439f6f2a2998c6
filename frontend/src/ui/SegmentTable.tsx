// A table of segments beside their translations, as the book views show it.
import type { ComponentChildren } from 'preact';
import { translator } from '../store';
import { htmlLang } from '../languages';

export interface SegmentRow {
  n: number; // 1-based
  original: string;
  translation: ComponentChildren;
  pending?: boolean;
}

export function SegmentTable({ rows }: { rows: SegmentRow[] }) {
  const tr = translator.value;
  return (
    <table>
      <thead>
        <tr>
          <th scope="col">#</th>
          <th scope="col">Original</th>
          <th scope="col">Translation</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => (
          <tr key={r.n} class={r.pending ? 'pending' : ''}>
            <td class="ln">{r.n}</td>
            <td dir="auto" lang={htmlLang(tr?.source ?? '')}>
              {r.original}
            </td>
            <td dir="auto" lang={htmlLang(tr?.target ?? '')}>
              {r.translation}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
