import { render } from 'preact';
import { effect } from '@preact/signals';
import './app.css';
import { App } from './ui/App';
import { installManga } from './ui/mangaSetup';
import { installGlossary } from './ui/glossarySetup';
import { installBooks } from './ui/bookSetup';
import { installVolumes } from './ui/volumeSetup';
import { startConnection, tabHasRunningJobs } from './store';
import { prefs } from './prefs';

// The theme: an explicit choice, or the system's.
const media = matchMedia('(prefers-color-scheme: dark)');
function applyTheme(): void {
  const t = prefs.value.theme;
  const dark = t === 'dark' || (t === 'system' && media.matches);
  document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  document.documentElement.style.colorScheme = dark ? 'dark' : 'light';
}
effect(applyTheme);
media.addEventListener('change', applyTheme);

window.addEventListener('beforeunload', (e) => {
  if (!tabHasRunningJobs()) return;
  e.preventDefault();
  e.returnValue = '';
});

installManga();
installGlossary();
installBooks();
installVolumes();
startConnection();
render(<App />, document.getElementById('app')!);
