// Time estimates for long jobs, from the rate of progress seen so far.

export interface ProgressSample {
  at: number; // ms
  done: number; // units done at that time
}

export const MIN_SAMPLES_FOR_ETA = 3;

// Remaining milliseconds, or null while there is too little to go on. The
// rate is taken over the last samples (up to a minute back) so a slow
// start does not skew the estimate for ever; a resumed job's first sample is
// its starting point, so units done before do not count as speed.
export function estimateRemaining(samples: readonly ProgressSample[], total: number, now: number): number | null {
  if (samples.length < MIN_SAMPLES_FOR_ETA || total <= 0) return null;
  const last = samples[samples.length - 1];
  if (last.done >= total) return 0;
  let first = samples[0];
  for (let i = samples.length - 2; i >= 0; i--) {
    first = samples[i];
    if (last.at - samples[i].at > 60_000) break;
  }
  const units = last.done - first.done;
  const span = last.at - first.at;
  if (units <= 0 || span <= 0) return null;
  const perUnit = span / units;
  const remaining = (total - last.done) * perUnit - (now - last.at);
  return Math.max(0, remaining);
}

export function addSample(samples: readonly ProgressSample[], sample: ProgressSample, keep = 50): ProgressSample[] {
  const prev = samples[samples.length - 1];
  if (prev && sample.done < prev.done) return [sample]; // restarted
  const next = samples.length >= keep ? samples.slice(samples.length - keep + 1) : samples.slice();
  next.push(sample);
  return next;
}

export function formatDuration(ms: number): string {
  const s = Math.max(0, Math.round(ms / 1000));
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min ${String(s % 60).padStart(2, '0')} s`;
  const h = Math.floor(m / 60);
  return `${h} h ${String(m % 60).padStart(2, '0')} min`;
}
