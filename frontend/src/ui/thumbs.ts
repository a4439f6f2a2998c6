// Page thumbnails for galleries of many pages. A tile asks for its picture
// only while it is in view; a few are fetched at a time, the newest wish
// first (the server reads a volume's pages one after another, so pages
// scrolled past must not hold up the ones on screen); each is made small, so
// a volume of hundreds of pages holds little memory; and they are kept for
// the session by key (URL and version).
import { useEffect, useState } from 'preact/hooks';

const RUNNING_MAX = 3;
const KEEP = 1000;
const THUMB_WIDTH = 240;

export type Thumb = { url: string } | { error: string };

interface Task {
  key: string;
  url: string;
  listeners: Set<(t: Thumb) => void>;
  started: boolean;
}

const made = new Map<string, Thumb>(); // oldest first
const tasks = new Map<string, Task>();
const waiting: Task[] = []; // newest last: taken first
let running = 0;

function keep(key: string, t: Thumb): void {
  made.set(key, t);
  while (made.size > KEEP) {
    const [oldKey, old] = made.entries().next().value as [string, Thumb];
    made.delete(oldKey);
    if ('url' in old) URL.revokeObjectURL(old.url);
  }
}

async function shrink(blob: Blob): Promise<Blob> {
  const bitmap = await createImageBitmap(blob);
  try {
    if (bitmap.width <= THUMB_WIDTH) return blob;
    const w = THUMB_WIDTH;
    const h = Math.max(1, Math.round((bitmap.height * THUMB_WIDTH) / bitmap.width));
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d');
    if (!ctx) return blob;
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(bitmap, 0, 0, w, h);
    const small = await new Promise<Blob | null>((ok) => canvas.toBlob(ok, 'image/jpeg', 0.85));
    return small ?? blob;
  } finally {
    bitmap.close();
  }
}

async function make(url: string): Promise<Thumb> {
  try {
    const res = await fetch(url, { cache: 'no-store' });
    if (!res.ok) return { error: `HTTP ${res.status}` };
    const blob = await res.blob();
    try {
      return { url: URL.createObjectURL(await shrink(blob)) };
    } catch {
      return { error: 'No preview: not a picture the browser can show' };
    }
  } catch (e) {
    return { error: (e as Error).message };
  }
}

function pump(): void {
  while (running < RUNNING_MAX && waiting.length) {
    const task = waiting.pop()!;
    task.started = true;
    running++;
    void make(task.url).then((t) => {
      running--;
      tasks.delete(task.key);
      // Failures are not kept: the tile asks again when it comes back into view.
      if ('url' in t) keep(task.key, t);
      for (const f of task.listeners) f(t);
      pump();
    });
  }
}

// Asks for a thumbnail; `done` is called once it is made. The returned
// function takes the wish back: a tile that left the view before its turn
// costs nothing (one being fetched is finished and kept).
function want(key: string, url: string, done: (t: Thumb) => void): () => void {
  let task = tasks.get(key);
  if (!task) {
    task = { key, url, listeners: new Set(), started: false };
    tasks.set(key, task);
  } else if (!task.started) {
    waiting.splice(waiting.indexOf(task), 1);
  }
  task.listeners.add(done);
  if (!task.started) waiting.push(task);
  pump();
  const t = task;
  return () => {
    t.listeners.delete(done);
    if (!t.started && !t.listeners.size) {
      waiting.splice(waiting.indexOf(t), 1);
      tasks.delete(t.key);
    }
  };
}

// The thumbnail of `url` under `key` once `visible`; null until it is made.
export function useThumb(key: string, url: string, visible: boolean): Thumb | null {
  const [thumb, setThumb] = useState<Thumb | null>(() => made.get(key) ?? null);
  useEffect(() => {
    const ready = made.get(key);
    if (ready) {
      setThumb(ready);
      return;
    }
    if (!visible) return;
    return want(key, url, setThumb);
  }, [key, url, visible]);
  // A new key keeps the old picture until its own is made.
  return thumb;
}

// One observer for the tiles of a scrolling gallery: tiles within a screen
// of the view count as visible.
export class InView {
  private readonly observer: IntersectionObserver;
  private readonly seen = new Map<Element, (visible: boolean) => void>();
  constructor(root: Element | null) {
    this.observer = new IntersectionObserver(
      (entries) => {
        for (const e of entries) this.seen.get(e.target)?.(e.isIntersecting);
      },
      { root, rootMargin: '100% 0px' },
    );
  }
  watch(el: Element, f: (visible: boolean) => void): () => void {
    this.seen.set(el, f);
    this.observer.observe(el);
    return () => {
      this.seen.delete(el);
      this.observer.unobserve(el);
    };
  }
  close(): void {
    this.observer.disconnect();
    this.seen.clear();
  }
}
