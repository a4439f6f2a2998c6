// Choices remembered between visits. Server state (engine, global pair) and
// secrets are never kept here.

import { signal, effect } from '@preact/signals';

export type Theme = 'system' | 'light' | 'dark';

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
