// Line-by-line alignment of a text file and its translation. The back end
// splits the original on CRLF, LF or CR and writes the translation with LF
// (CR endings become LF), so line i of one is line i of the other. A final
// line ending does not start another line.

export function splitLines(text: string, allowCr: boolean): string[] {
  const lines: string[] = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) {
      lines.push(text.slice(start, i > start && text.charCodeAt(i - 1) === 13 ? i - 1 : i));
      start = i + 1;
    } else if (c === 13 && allowCr && text.charCodeAt(i + 1) !== 10) {
      lines.push(text.slice(start, i));
      start = i + 1;
    }
  }
  if (start < text.length) lines.push(text.slice(start));
  return lines;
}

export interface AlignedRow {
  index: number;
  original: string | null;
  translation: string | null;
}

export function alignLines(original: string, translation: string): AlignedRow[] {
  const a = splitLines(original, true);
  const b = splitLines(translation, false);
  const n = Math.max(a.length, b.length);
  const rows: AlignedRow[] = new Array(n);
  for (let i = 0; i < n; i++)
    rows[i] = { index: i, original: i < a.length ? a[i] : null, translation: i < b.length ? b[i] : null };
  return rows;
}

// Downloads made in the browser from an aligned pair. Blank originals stay
// single blank lines in the interleaved form.
export function bilingualText(rows: readonly AlignedRow[]): string {
  const out: string[] = [];
  for (const r of rows) {
    const o = r.original ?? '';
    const t = r.translation ?? '';
    if (o.trim() === '' && t.trim() === '') out.push('');
    else out.push(o, t);
  }
  return out.join('\n') + '\n';
}

export function translationOnlyText(rows: readonly AlignedRow[]): string {
  return rows.map((r) => r.translation ?? '').join('\n') + '\n';
}
