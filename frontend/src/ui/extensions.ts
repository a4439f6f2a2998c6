// Places where further screens plug in without changing the panels that
// exist: a viewer for a path, an action panel for a selection, entries of a
// tree item's actions menu, and tabs of the side pane. For views, the first
// one that returns something wins.
import type { VNode } from 'preact';
import type { Job } from '../jobs';

export type PathView = (path: string) => VNode | null;

export interface MenuEntry {
  label: string;
  run: () => void;
}

export interface SideTabEntry {
  id: string;
  label: string;
  render: () => VNode;
}

export const viewerExtensions: PathView[] = [];
export const actionExtensions: PathView[] = [];
export const menuExtensions: Array<(path: string) => MenuEntry[]> = [];
export const sideTabExtensions: SideTabEntry[] = [];
// Labels of viewer tabs whose path is not a workspace file.
export const tabLabelExtensions: Array<(path: string) => string | null> = [];
// More about a job in its row of the jobs dock, shown on request.
export interface JobDetail {
  label: string; // of the button that shows it
  render: () => VNode;
}
export const jobDetailExtensions: Array<(job: Job) => JobDetail | null> = [];
