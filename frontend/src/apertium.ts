// What Apertium can translate, from the installed pairs the server lists
// ("en-es": English into Spanish, in our codes).

import { languageName } from './languages';

export interface Pair {
  source: string;
  target: string;
}

// Our codes carry no dash of their own in Apertium's pairs, so the first one
// splits a name; anything else is left out.
export function parsePairs(names: readonly string[]): Pair[] {
  const pairs: Pair[] = [];
  for (const name of names) {
    const dash = name.indexOf('-');
    if (dash <= 0 || dash === name.length - 1) continue;
    pairs.push({ source: name.slice(0, dash), target: name.slice(dash + 1) });
  }
  return pairs;
}

// The codes a language of ours is served by, as the engine looks them up:
// itself and, where our table has one code for what Apertium splits, its
// codes (Norwegian is Bokmål; Serbian, Croatian and Bosnian are Serbo-Croatian).
function candidates(code: string): string[] {
  const c = code.toLowerCase();
  if (c === 'no') return [c, 'nb'];
  if (c === 'sr' || c === 'hr' || c === 'bs') return [c, 'sh'];
  return [c];
}

export function hasPair(pairs: readonly Pair[], source: string, target: string): boolean {
  const sources = candidates(source);
  const targets = candidates(target);
  return pairs.some((p) => sources.includes(p.source) && targets.includes(p.target));
}

// The codes of `offered` (a picker's) that Apertium can translate into from
// `source`; none from `auto`, which Apertium cannot detect.
export function targetsFrom(pairs: readonly Pair[], source: string, offered: readonly string[]): Set<string> {
  if (source === 'auto') return new Set();
  return new Set(offered.filter((t) => t !== 'auto' && hasPair(pairs, source, t)));
}

// The codes of `offered` Apertium can translate from, into anything.
export function sourcesOf(pairs: readonly Pair[], offered: readonly string[]): Set<string> {
  return new Set(offered.filter((s) => s !== 'auto' && pairs.some((p) => candidates(s).includes(p.source))));
}

// Every language an installed pair names, for the pickers.
export function pairLanguages(pairs: readonly Pair[]): string[] {
  return [...new Set(pairs.flatMap((p) => [p.source, p.target]))];
}

// The installed pairs as a reader takes them in: a pair installed both ways
// once ("Catalan ⇄ English", the names in alphabetical order), a one-way
// pair as it goes ("English → Spanish"); sorted by the names.
export interface PairEntry {
  from: string; // names
  to: string;
  both: boolean;
}

export function pairEntries(pairs: readonly Pair[]): PairEntry[] {
  const names = new Set(pairs.map((p) => `${p.source}-${p.target}`));
  const seen = new Set<string>();
  const entries: PairEntry[] = [];
  for (const p of pairs) {
    const key = `${p.source}-${p.target}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const back = `${p.target}-${p.source}`;
    const from = languageName(p.source);
    const to = languageName(p.target);
    if (names.has(back)) {
      seen.add(back);
      entries.push(from.localeCompare(to, 'en') <= 0 ? { from, to, both: true } : { from: to, to: from, both: true });
    } else entries.push({ from, to, both: false });
  }
  return entries.sort((a, b) => a.from.localeCompare(b.from, 'en') || a.to.localeCompare(b.to, 'en'));
}

// "Catalan, English and Spanish", whatever order the codes come in.
export function nameList(codes: Iterable<string>): string {
  const names = [...new Set([...codes].map(languageName))].sort((a, b) => a.localeCompare(b, 'en'));
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

// What a pair picked for Apertium comes to, in a sentence for beside the
// pickers.
export function pairAdvice(pairs: readonly Pair[], source: string, target: string): { ok: boolean; text: string } {
  const from = nameList(new Set(pairs.map((p) => p.source)));
  if (!pairs.length)
    return { ok: false, text: 'Apertium has no language pairs installed; Engines tells how to install them.' };
  if (source === 'auto')
    return {
      ok: false,
      text: `Apertium cannot detect the language: choose the source language. It translates from ${from}.`,
    };
  if (hasPair(pairs, source, target))
    return { ok: true, text: `Apertium translates ${languageName(source)} → ${languageName(target)}.` };
  const into = new Set(pairs.filter((p) => hasPair([p], source, p.target)).map((p) => p.target));
  return {
    ok: false,
    text: into.size
      ? `Apertium has no ${languageName(source)} → ${languageName(target)} pair. From ${languageName(source)} it translates into ${nameList(into)}.`
      : `Apertium has no pairs from ${languageName(source)}. It translates from ${from}.`,
  };
}
