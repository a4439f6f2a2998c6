// Places where further screens plug in without changing the panels that
// exist: a viewer for a path, and an action panel for a selection. The
// first one that returns something wins.
import type { VNode } from 'preact';

export type PathView = (path: string) => VNode | null;

export const viewerExtensions: PathView[] = [];
export const actionExtensions: PathView[] = [];
