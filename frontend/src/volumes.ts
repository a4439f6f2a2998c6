// Volumes (comic archives, PDFs, comic EPUBs): where their pages are served,
// what each page's state is from the kept status and a live run, what the
// panel offers next, and the words for formats and outputs.

import type { ItemRow, Job } from './jobs';
import type { VolumeFormat, VolumeOutputFormat, VolumePageState, VolumeStatusMsg } from './protocol';
import { fileUrl } from './paths';
import { ACTIVE_STATES } from './jobs';

// GET /pages/<path>/<index>: a page's picture as the volume holds it, from
// 0; the path is the one of the volume's /files/ URL (below files/, escaped
// segment by segment).
export function volumePageUrl(volume: string, index: number): string {
  return `/pages${fileUrl(volume).replace(/^\/files(?=\/)/, '')}/${index}`;
}

export const VOLUME_FORMAT_LABEL: Record<VolumeFormat, string> = {
  cbz: 'Comic archive (CBZ)',
  cb7: 'Comic archive (CB7)',
  cbt: 'Comic archive (CBT)',
  cbr: 'Comic archive (CBR)',
  pdf: 'PDF',
  epub: 'Comic EPUB',
};

export const VOLUME_OUTPUTS: ReadonlyArray<{ value: VolumeOutputFormat; label: string }> = [
  { value: 'cbz', label: 'Comic archive (CBZ)' },
  { value: 'pdf', label: 'PDF' },
  { value: 'folder', label: 'Folder of page images' },
];

export function volumeOutputOf(value: unknown): VolumeOutputFormat {
  return VOLUME_OUTPUTS.find((o) => o.value === value)?.value ?? 'cbz';
}

// A page's state as the gallery and the run card show it.
export type VolumePageBadge =
  | { kind: 'none' } // nothing known yet
  | { kind: 'pending' }
  | { kind: 'running'; stage: number; stages: number; detail?: string }
  | { kind: 'translated' }
  | { kind: 'unchanged' }
  | { kind: 'failed'; error?: string };

// The live run's row wins while the run goes on, and for pages it has ended
// until the kept status catches up; otherwise the kept status tells.
export function volumePageBadge(page: VolumePageState | undefined, row: ItemRow | undefined): VolumePageBadge {
  if (row?.state === 'running')
    return { kind: 'running', stage: row.progress, stages: row.stageTotal ?? 6, detail: row.detail };
  if (row?.state === 'failed') return { kind: 'failed', error: row.error };
  if (row?.state === 'done' && (!page || page.status === 'pending' || page.status === 'failed'))
    return { kind: row.changed === false ? 'unchanged' : 'translated' };
  switch (page?.status) {
    case undefined:
      return { kind: 'none' };
    case 'pending':
      return { kind: 'pending' };
    case 'translated':
      return { kind: 'translated' };
    case 'unchanged':
      return { kind: 'unchanged' };
    case 'failed':
      return { kind: 'failed' };
  }
}

export function volumeBadgeText(b: VolumePageBadge): string {
  switch (b.kind) {
    case 'none':
      return '';
    case 'pending':
      return 'not translated';
    case 'running':
      return b.stage > 0 ? `stage ${b.stage} of ${b.stages}` : 'starting';
    case 'translated':
      return 'translated';
    case 'unchanged':
      return 'no text: unchanged';
    case 'failed':
      return 'failed';
  }
}

// Where a volume stands, in words, from its kept status.
export function volumeStandText(status: Pick<VolumeStatusMsg, 'completed' | 'total' | 'pages'>): string {
  const failed = status.pages.filter((p) => p.status === 'failed').length;
  const failedText = failed ? `; ${failed} failed, tried again on resume` : '';
  if (status.total > 0 && status.completed >= status.total) return `Translated: all ${status.total} pages`;
  if (status.completed === 0) return failed ? `Not finished${failedText}` : 'Not started';
  return `Partly translated: ${status.completed} of ${status.total} pages${failedText}`;
}

// What the panel's main button does: start, go on after the finished pages,
// or (every page finished) only write the output again.
export type VolumeNext =
  { kind: 'translate' } | { kind: 'resume'; completed: number; total: number } | { kind: 'rebuild' };

export function volumeNext(status: Pick<VolumeStatusMsg, 'completed' | 'total'> | undefined): VolumeNext {
  if (!status || status.completed <= 0) return { kind: 'translate' };
  if (status.total > 0 && status.completed >= status.total) return { kind: 'rebuild' };
  return { kind: 'resume', completed: status.completed, total: status.total };
}

export function isLive(job: Job | undefined): boolean {
  return !!job && (ACTIVE_STATES.has(job.state) || job.state === 'queued');
}
