import { prefs, setPref, resetPrefs, type Theme } from '../prefs';

export function SettingsPanel() {
  const theme = prefs.value.theme;
  const host = typeof location !== 'undefined' ? location.hostname : 'localhost';
  return (
    <div class="panel-section settings">
      <h3>Settings</h3>
      <fieldset>
        <legend>Theme</legend>
        {(['system', 'light', 'dark'] as Theme[]).map((t) => (
          <label key={t}>
            <input type="radio" name="theme" checked={theme === t} onChange={() => setPref('theme', t)} />{' '}
            {t === 'system' ? 'Follow the system' : t === 'light' ? 'Light' : 'Dark'}
          </label>
        ))}
      </fieldset>
      <p class="help">Animations follow the system's reduced-motion setting.</p>
      <div class="actions">
        <button
          type="button"
          onClick={() => {
            if (window.confirm('Forget the theme, layout, languages and job options this browser remembers?'))
              resetPrefs();
          }}
        >
          Reset remembered choices
        </button>
      </div>
      <p class="about">
        Pagewright workbench · WebSocket <code>ws://{host}:8765</code> · files <code>http://{host}:8766/files/</code>
      </p>
    </div>
  );
}
