import { useRef, useState } from 'preact/hooks';
import { strings, translator, translateString } from '../store';
import { prefs, setPref } from '../prefs';
import { languageLabel, htmlLang } from '../languages';
import { ErrorText, LangSelect, Spinner, useId } from './common';
import { useApertiumMarks } from './Apertium';

export const GOOGLE_LIMIT = 5000;

export function StringPanel() {
  const st = strings.value;
  const tr = translator.value;
  const [text, setText] = useState('');
  const [copied, setCopied] = useState(false);
  const inputId = useId('str');
  const errId = useId('str-err');
  const resultRef = useRef<HTMLDivElement>(null);
  // Own pair, defaulting to the server's global pair; always sent explicitly.
  const source = prefs.value.stringSource ?? tr?.source ?? 'auto';
  const target = prefs.value.stringTarget ?? tr?.target ?? 'en';
  const tooLong = tr?.active === 'google' && text.length >= GOOGLE_LIMIT;
  const marks = useApertiumMarks(tr?.active, source, target);
  const canSend = text.trim().length > 0 && !tooLong;
  const go = () => {
    if (canSend) translateString(text, source, target);
  };
  return (
    <div class="panel-section string-panel">
      <h3>Translate text</h3>
      <div class="pair">
        <LangSelect
          label="From"
          role="source"
          value={source}
          onChange={(c) => setPref('stringSource', c)}
          {...marks.source}
        />
        <button
          type="button"
          class="icon-button swap"
          aria-label="Swap languages"
          title="Swap languages"
          disabled={source === 'auto'}
          onClick={() => {
            setPref('stringSource', target);
            setPref('stringTarget', source);
          }}
        >
          ⇄
        </button>
        <LangSelect
          label="To"
          role="target"
          value={target}
          onChange={(c) => setPref('stringTarget', c)}
          {...marks.target}
        />
      </div>
      {marks.note}
      <div class="field">
        <label for={inputId}>Text to translate</label>
        <textarea
          id={inputId}
          rows={6}
          value={text}
          dir="auto"
          lang={htmlLang(source)}
          aria-describedby={st.error ? errId : undefined}
          onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              go();
            }
          }}
        />
        <div class={`counter ${tooLong ? 'over' : ''}`} aria-live="polite">
          {text.length.toLocaleString()} characters
          {tooLong
            ? ` — the Google engine takes under ${GOOGLE_LIMIT.toLocaleString()}; shorten the text or choose another engine`
            : ''}
        </div>
      </div>
      <div class="actions">
        <button type="button" class="primary" onClick={go} disabled={!canSend} title="Ctrl+Enter">
          {st.pending ? <Spinner /> : null} Translate
        </button>
        <span class="muted">Ctrl+Enter</span>
      </div>
      {st.error ? (
        <div id={errId}>
          <ErrorText text={st.error} code={st.errorCode} reply="translation_error" />
        </div>
      ) : null}
      {st.result ? (
        <div class="string-result" ref={resultRef}>
          <div class="result-head">
            <span>
              {languageLabel(st.result.source)} → {languageLabel(st.result.target)}
            </span>
            <button
              type="button"
              onClick={() => {
                navigator.clipboard?.writeText(st.result!.translated).then(
                  () => setCopied(true),
                  () => setCopied(false),
                );
                setTimeout(() => setCopied(false), 1500);
              }}
            >
              {copied ? 'Copied' : 'Copy result'}
            </button>
          </div>
          <output class="result-text" dir="auto" lang={htmlLang(st.result.target)} aria-label="Translation">
            {st.result.translated}
          </output>
        </div>
      ) : null}
      {st.history.length > 1 ? (
        <details class="history">
          <summary>History ({st.history.length})</summary>
          <ul>
            {st.history.map((h) => (
              <li key={h.id}>
                <span dir="auto">{h.original}</span> → <span dir="auto">{h.translated}</span>
              </li>
            ))}
          </ul>
        </details>
      ) : null}
    </div>
  );
}
