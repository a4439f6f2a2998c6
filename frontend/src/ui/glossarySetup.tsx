import { sideTabExtensions } from './extensions';
import { GlossaryTab } from './GlossaryPanel';

export function installGlossary(): void {
  sideTabExtensions.push({ id: 'glossary', label: 'Glossary', render: () => <GlossaryTab /> });
}
