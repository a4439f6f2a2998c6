import { useEffect, useState } from 'preact/hooks';
import { fileUrl } from '../paths';

export interface Fetched<T> {
  loading: boolean;
  data: T | null;
  error: string | null;
}

// Workspace files are fetched without the browser cache (the server sends no
// cache headers and refuses query strings), again whenever `version` changes.
export async function fetchWorkspaceFile(path: string): Promise<Response> {
  return fetchUrl(fileUrl(path));
}

async function fetchUrl(url: string): Promise<Response> {
  const res = await fetch(url, { cache: 'no-store' });
  if (!res.ok) {
    const body = (await res.text().catch(() => '')).trim().slice(0, 300);
    throw new Error(`HTTP ${res.status}${body ? `: ${body}` : ''}`);
  }
  return res;
}

export function useFileText(path: string | null, version: number): Fetched<string> {
  const [st, set] = useState<Fetched<string>>({ loading: !!path, data: null, error: null });
  useEffect(() => {
    if (!path) {
      set({ loading: false, data: null, error: null });
      return;
    }
    let live = true;
    set((s) => ({ ...s, loading: true }));
    fetchWorkspaceFile(path)
      .then((r) => r.arrayBuffer())
      .then((buf) => {
        if (live) set({ loading: false, data: new TextDecoder('utf-8', { fatal: false }).decode(buf), error: null });
      })
      .catch((e: Error) => live && set({ loading: false, data: null, error: e.message }));
    return () => {
      live = false;
    };
  }, [path, version]);
  return st;
}

export function useFileBlobUrl(path: string | null, version: number): Fetched<string> {
  return useBlobUrl(path ? fileUrl(path) : null, version);
}

// Any picture the server makes (a workspace file, a volume's page) as a Blob
// URL, fetched again whenever `version` changes.
export function useBlobUrl(url: string | null, version: number | string): Fetched<string> {
  const [st, set] = useState<Fetched<string>>({ loading: !!url, data: null, error: null });
  useEffect(() => {
    if (!url) return;
    let live = true;
    let blobUrl: string | null = null;
    set((s) => ({ ...s, loading: true }));
    fetchUrl(url)
      .then((r) => r.blob())
      .then((b) => {
        if (!live) return;
        blobUrl = URL.createObjectURL(b);
        set({ loading: false, data: blobUrl, error: null });
      })
      .catch((e: Error) => live && set({ loading: false, data: null, error: e.message }));
    return () => {
      live = false;
      // Kept a little longer, so the old picture stays until the new one is in.
      const old = blobUrl;
      if (old) setTimeout(() => URL.revokeObjectURL(old), 5000);
    };
  }, [url, version]);
  return st;
}

export function downloadText(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
