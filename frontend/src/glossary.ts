// Glossary rows as the panel edits them, and the TSV the back end keeps
// (source term, target term, optional note; one entry per line).
export interface GlossaryRow {
  source: string;
  target: string;
  note: string;
}

// Reads TSV text with the back end's rules: blank lines, lines starting with
// '#' and lines without both terms are skipped; a byte-order mark is dropped.
export function parseGlossaryTsv(text: string): GlossaryRow[] {
  const rows: GlossaryRow[] = [];
  for (const raw of text.replace(/^\uFEFF/, '').split('\n')) {
    const line = raw.replace(/\r$/, '');
    if (!line.trim() || line.startsWith('#')) continue;
    const [source = '', target = '', note = ''] = line.split('\t').map((f) => f.trim());
    if (source && target) rows.push({ source, target, note });
  }
  return rows;
}

// Imported rows join the table: a term already there takes the imported
// translation (and note) in place; new terms go to the end.
export function mergeRows(current: readonly GlossaryRow[], imported: readonly GlossaryRow[]): GlossaryRow[] {
  const merged = current.map((r) => ({ ...r }));
  for (const row of imported) {
    const at = merged.findIndex((r) => r.source.trim() === row.source);
    if (at >= 0) merged[at] = { ...row };
    else merged.push({ ...row });
  }
  return merged;
}

// What the table would save, or why it cannot: rows left wholly empty are
// dropped, a row with only one term is a problem, and so is a repeated term.
export function rowsToSave(rows: readonly GlossaryRow[]): { entries: GlossaryRow[]; problem: string | null } {
  const entries: GlossaryRow[] = [];
  const seen = new Set<string>();
  for (let i = 0; i < rows.length; i++) {
    const source = rows[i].source.trim();
    const target = rows[i].target.trim();
    const note = rows[i].note.trim();
    if (!source && !target && !note) continue;
    if (!source || !target) return { entries: [], problem: `Row ${i + 1} needs both a source and a target term.` };
    if (seen.has(source)) return { entries: [], problem: `Row ${i + 1} repeats the term “${source}”.` };
    seen.add(source);
    entries.push({ source, target, note });
  }
  return { entries, problem: null };
}

// The folder whose glossary applies to a selected path: the folder itself, or
// the folder holding a selected file; the workspace folder when nothing is selected.
export function glossaryFolderFor(selection: string | null, isDirectory: boolean): string {
  if (!selection) return 'files';
  if (isDirectory) return selection;
  const cut = selection.lastIndexOf('/');
  return cut > 0 ? selection.slice(0, cut) : 'files';
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}
