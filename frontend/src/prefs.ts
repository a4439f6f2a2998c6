// Choices remembered between visits. Server state (engine, global pair) and
// secrets are never kept here.

import { signal, effect } from '@preact/signals';
import type {
  BookOutputFormat,
  CleaningMode,
  ReadingDirection,
  ScriptFormat,
  TextOutputMode,
  VolumeOutputFormat,
} from './protocol';

export type Theme = 'system' | 'light' | 'dark';
export type FolderRunKind = 'text-folder' | 'book-folder' | 'page-folder';

export interface Prefs {
  theme: Theme;
  stringSource: string | null; // null: follow the server's pair
  stringTarget: string | null;
  recentLanguages: string[];
  chunkSize: number;
  dockOpen: boolean;
  dockTab: 'jobs' | 'log';
  treeWidth: number;
  mangaSource: string;
  mangaTarget: string;
  mangaPersist: boolean;
  mangaEngine: string; // '' = the active engine
  mangaOutputFolder: string;
  mangaReadingDirection: ReadingDirection; // the order of a page's blocks
  mangaTranslateOutside: boolean; // false: text outside the bubbles is left as drawn
  mangaCleaning: CleaningMode; // how a page's text is taken off
  bookFormat: BookOutputFormat; // what a book job writes
  textMode: TextOutputMode; // what a text job writes
  volumeFormat: VolumeOutputFormat; // what a volume's run writes
  scriptFormat: ScriptFormat; // how proofreading scripts are exported
  // Per kind of folder run: leave the files whose output exists.
  skipExisting: Record<FolderRunKind, boolean>;
}

const KEY = 'pagewright.prefs';

export const DEFAULT_PREFS: Prefs = {
  theme: 'system',
  stringSource: null,
  stringTarget: null,
  recentLanguages: [],
  chunkSize: 1,
  dockOpen: true,
  dockTab: 'jobs',
  treeWidth: 280,
  mangaSource: 'ja',
  mangaTarget: 'en',
  mangaPersist: true,
  mangaEngine: '',
  mangaOutputFolder: '',
  mangaReadingDirection: 'auto',
  mangaTranslateOutside: true,
  mangaCleaning: 'auto',
  bookFormat: 'txt',
  textMode: 'translation',
  volumeFormat: 'cbz',
  scriptFormat: 'txt',
  skipExisting: { 'text-folder': false, 'book-folder': false, 'page-folder': false },
};

function load(): Prefs {
  try {
    const raw = localStorage.getItem(KEY);
    if (!raw) return { ...DEFAULT_PREFS };
    const stored = JSON.parse(raw) as Partial<Prefs>;
    return { ...DEFAULT_PREFS, ...stored };
  } catch {
    return { ...DEFAULT_PREFS };
  }
}

export const prefs = signal<Prefs>(load());

effect(() => {
  try {
    localStorage.setItem(KEY, JSON.stringify(prefs.value));
  } catch {
    // Storage full or disabled: choices last for this visit only.
  }
});

export function setPref<K extends keyof Prefs>(key: K, value: Prefs[K]): void {
  prefs.value = { ...prefs.value, [key]: value };
}

export function resetPrefs(): void {
  prefs.value = { ...DEFAULT_PREFS };
}
