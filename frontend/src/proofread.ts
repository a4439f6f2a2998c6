// Proofreading scripts and find and replace, the pure part: what a work is,
// where its script goes, which files may be read back as its script, what
// an import or a replace report says, and which page a match names.

import type {
  ReplaceMatch,
  ScriptConflict,
  ScriptFormat,
  ScriptImportedMsg,
  TranslationsReplacedMsg,
  VolumePage,
} from './protocol';
import type { TreeIndex } from './tree';
import { baseName, dirName, extension, PAGE_DOC_EXT } from './paths';

// A folder whose translated pages' documents lie directly in it, a book, or
// a volume with finished pages (its blocks addressed by the page's entry
// name; applying typesets its pages again and writes its outputs again).
export type WorkKind = 'pages' | 'book' | 'volume';

export const SCRIPT_FORMATS: ReadonlyArray<{ value: ScriptFormat; label: string; help: string }> = [
  {
    value: 'txt',
    label: 'Text for people',
    help: 'Each block under a header line, the source on lines starting with “> ” and the translation below it.',
  },
  { value: 'csv', label: 'Spreadsheet (CSV)', help: 'One row a block: page, block, source, translation, hash.' },
  { value: 'json', label: 'JSON for tools', help: 'The blocks as a list of objects, for scripts and other programs.' },
];

export function scriptFormatOf(value: unknown): ScriptFormat {
  return SCRIPT_FORMATS.find((f) => f.value === value)?.value ?? 'txt';
}

// Where the server writes a work's script: <name>_script.<ext> beside it, a
// folder's name or a file's (a book's, a volume's) name without its extension.
export function scriptPathFor(work: string, kind: WorkKind, format: ScriptFormat): string {
  const name = baseName(work);
  const stem = kind === 'pages' ? name : name.replace(/\.[^.]*$/, '') || name;
  const dir = dirName(work);
  return `${dir ? dir + '/' : ''}${stem}_script.${format}`;
}

const SCRIPT_NAME = /_script\.(txt|csv|json)$/i;

export function isScriptName(path: string): boolean {
  return SCRIPT_NAME.test(baseName(path));
}

// A file the server reads as a script (by its extension, whatever its name).
export function isScriptFile(path: string): boolean {
  return ['txt', 'csv', 'json'].includes(extension(path));
}

// The page documents directly in a folder: a folder with any is a work.
export function pageDocumentCount(index: TreeIndex | null, folder: string): number {
  const node = index?.byPath.get(folder);
  if (!node || node.type !== 'directory') return 0;
  return node.children.filter((c) => c.type === 'file' && c.name.endsWith(PAGE_DOC_EXT)).length;
}

// Scripts that may be read back into a work: files named <name>_script.<ext>
// beside it (and, for a folder, in it: a page's script fits its folder),
// the work's own first, then by name.
export function scriptCandidates(index: TreeIndex | null, work: string, kind: WorkKind): string[] {
  if (!index) return [];
  const folders = kind === 'pages' ? [dirName(work), work] : [dirName(work)];
  const found: string[] = [];
  for (const folder of folders) {
    const node = index.byPath.get(folder);
    if (!node || node.type !== 'directory') continue;
    for (const c of node.children) if (c.type === 'file' && isScriptName(c.path)) found.push(c.path);
  }
  const own = (p: string) => p.startsWith(scriptPathFor(work, kind, 'txt').replace(/txt$/, ''));
  return found.sort((a, b) => Number(own(b)) - Number(own(a)) || a.localeCompare(b));
}

// The script an import starts from: the one just exported, if it is still
// there, else the work's own text script, else the first found.
export function defaultScript(candidates: readonly string[], exported: string | undefined): string {
  if (exported && candidates.includes(exported)) return exported;
  return candidates[0] ?? '';
}

// --- reports ------------------------------------------------------------------

export interface ImportReport {
  scriptPath: string;
  dryRun: boolean;
  force: boolean;
  applied: number;
  unchanged: number;
  unknown: number;
  conflicts: ScriptConflict[];
  pagesRendered: number;
}

export function importReportOf(msg: ScriptImportedMsg, force: boolean): ImportReport {
  return {
    scriptPath: msg.script_path ?? '',
    dryRun: msg.dry_run ?? true,
    force,
    applied: msg.applied ?? 0,
    unchanged: msg.unchanged ?? 0,
    unknown: msg.unknown ?? 0,
    conflicts: msg.conflicts ?? [],
    pagesRendered: msg.pages_rendered ?? 0,
  };
}

export function plural(n: number, one: string, many = one + 's'): string {
  return `${n} ${n === 1 ? one : many}`;
}

export interface ReportText {
  tone: 'ok' | 'info' | 'warn';
  headline: string;
  lines: string[];
}

// What a dry run found, or what an import did, in words; conflicts are
// listed apart with their addresses.
export function describeImport(r: ImportReport, kind: WorkKind): ReportText {
  const unit = kind === 'book' ? 'segment' : 'block';
  const lines: string[] = [];
  if (r.dryRun) {
    const headline = r.applied
      ? `${plural(r.applied, 'translation')} to change`
      : r.conflicts.length
        ? 'Nothing to change but conflicts'
        : 'Nothing to change: the script holds the translations the work has';
    lines.push(`${plural(r.unchanged, 'translation')} unchanged.`);
    if (r.unknown) lines.push(`${plural(r.unknown, unit)} of the script not found in this work: left out.`);
    if (r.conflicts.length)
      lines.push(
        `${plural(r.conflicts.length, unit)} changed here since the export: left alone unless conflicts are overwritten.`,
      );
    if (r.applied)
      lines.push(
        kind === 'book'
          ? 'Applying writes the book’s progress and outputs again.'
          : kind === 'volume'
            ? `${plural(r.pagesRendered, 'page')} will be typeset again, and the volume’s outputs written again.`
            : `${plural(r.pagesRendered, 'page')} will be typeset again.`,
      );
    return { tone: r.conflicts.length || r.unknown ? 'warn' : r.applied ? 'info' : 'ok', headline, lines };
  }
  if (!r.applied)
    return { tone: 'ok', headline: 'Nothing changed: the work already had these translations', lines: [] };
  lines.push(
    kind === 'book'
      ? 'The book’s progress and outputs were written again.'
      : kind === 'volume'
        ? `${plural(r.pagesRendered, 'page')} typeset again, and the volume’s outputs written again.`
        : `${plural(r.pagesRendered, 'page')} typeset again.`,
  );
  if (r.force) lines.push('Conflicts were overwritten.');
  else if (r.conflicts.length) lines.push(`${plural(r.conflicts.length, 'conflict')} left alone.`);
  return { tone: 'ok', headline: `Applied ${plural(r.applied, 'change')}`, lines };
}

// Whether a dry run's report leads to an Apply.
export function canApply(r: ImportReport | null): boolean {
  return !!r && r.dryRun && r.applied > 0;
}

export function describeReplace(msg: TranslationsReplacedMsg, kind: WorkKind): ReportText {
  const matches = msg.matches ?? 0;
  const blocks = msg.blocks ?? 0;
  const where =
    kind === 'book'
      ? `in ${plural(blocks, 'segment')}`
      : `in ${plural(blocks, 'block')} on ${plural(msg.pages ?? 0, 'page')}`;
  if (msg.dry_run !== false) {
    if (!matches) return { tone: 'ok', headline: 'No matches', lines: [] };
    const shown = msg.preview?.length ?? 0;
    return {
      tone: 'info',
      headline: `${plural(matches, 'match', 'matches')} ${where}`,
      lines: shown < matches ? [`The first ${shown} are listed.`] : [],
    };
  }
  if (!matches) return { tone: 'ok', headline: 'Nothing replaced: no matches', lines: [] };
  return {
    tone: 'ok',
    headline: `Replaced ${plural(matches, 'match', 'matches')} ${where}`,
    lines:
      kind === 'book'
        ? ['The book’s progress and outputs were written again.']
        : kind === 'volume'
          ? [`${plural(msg.pages_rendered ?? 0, 'page')} typeset again, and the volume’s outputs written again.`]
          : [`${plural(msg.pages_rendered ?? 0, 'page')} typeset again.`],
  };
}

// The server sends up to this many characters (code points) either side of a match.
export const PREVIEW_CONTEXT = 30;

// A preview row's context, marked where it was cut.
export function previewContext(m: ReplaceMatch): { before: string; after: string } {
  const before = [...m.before].length >= PREVIEW_CONTEXT ? '…' + m.before : m.before;
  const after = [...m.after].length >= PREVIEW_CONTEXT ? m.after + '…' : m.after;
  return { before, after };
}

// The page image a block's address names, in a folder of pages run beside
// them; undefined for a book or when it is not in the tree.
export function pageOfMatch(index: TreeIndex | null, work: string, m: ReplaceMatch): string | undefined {
  if (!m.page) return undefined;
  const p = `${work}/${m.page}`;
  return index?.byPath.get(p)?.type === 'file' ? p : undefined;
}

// The place in a volume of the page a block's address names (the page's
// entry name in the volume), or undefined when the listing has no such page.
export function volumePageOfMatch(pages: readonly VolumePage[] | undefined, m: ReplaceMatch): number | undefined {
  if (!m.page) return undefined;
  return pages?.find((p) => p.name === m.page)?.index;
}

// Whether an import or a replace changed a page's translations after
// `since`: its output (and the document beside it) lies in a folder that was
// the work, or the page itself was (`page` is the volume for a volume's page).
export function pageChangedSince(
  changes: Readonly<Record<string, number>>,
  outputPath: string,
  page: string | undefined,
  since: number,
): boolean {
  const at = Math.max(outputPath ? (changes[dirName(outputPath)] ?? 0) : 0, page ? (changes[page] ?? 0) : 0);
  return at > since;
}
