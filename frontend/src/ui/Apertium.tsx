import type { ComponentChildren } from 'preact';
import { apertiumPairs } from '../store';
import { pairAdvice, pairEntries, pairLanguages, sourcesOf, targetsFrom } from '../apertium';
import { languageName, languageOptions } from '../languages';
import { Notice, useId } from './common';

// What Apertium is and which pairs this machine has, in the Engines panel.
export function ApertiumSection() {
  const pairs = apertiumPairs.value;
  const entries = pairEntries(pairs);
  const listId = useId('apertium-pairs');
  return (
    <section class="apertium" aria-labelledby="apertium-heading">
      <h4 id="apertium-heading">Apertium</h4>
      <p class="help">
        Rule-based translation that runs on this machine: offline, with no account or service. It does best between
        close languages (Spanish and Catalan, Bokmål and Nynorsk) and translates only the pairs installed.
      </p>
      {entries.length ? (
        <>
          <p class="pairs-label" id={listId}>
            Installed pairs
          </p>
          <ul class="pair-chips" aria-labelledby={listId}>
            {entries.map((e) => (
              <li key={`${e.from}|${e.to}`} class="chip" title={e.both ? 'Both ways' : 'One way'}>
                {e.from}
                <span aria-hidden="true">{e.both ? ' ⇄' : ' →'}</span>
                <span class="sr-only">{e.both ? ' to and from' : ' to'}</span> {e.to}
              </li>
            ))}
          </ul>
          <p class="help">
            More pairs: <code>apt-cache search apertium</code> lists them; install one with{' '}
            <code>sudo apt-get install apertium-&lt;pair&gt;</code>, then unload and load Apertium to see it here.
          </p>
        </>
      ) : (
        <Notice tone="warn">
          No Apertium pairs are installed. Install Apertium and the pairs you need with your package manager, for
          example <Command>sudo apt-get install apertium apertium-eng-spa</Command>; any other pair with{' '}
          <Command>sudo apt-get install apertium-&lt;pair&gt;</Command> (<code>apt-cache search apertium</code> lists
          them). Then load Apertium again.
        </Notice>
      )}
    </section>
  );
}

function Command({ children }: { children: ComponentChildren }) {
  return <code class="command">{children}</code>;
}

interface PickerMarks {
  lead?: { label: string; codes: ReadonlySet<string> };
  describedBy?: string;
}

// While Apertium translates a pair picked here, the pickers lead with the
// languages it has (from the chosen source, for the target) and a note says
// whether the pair is installed. Nothing for other engines.
export function useApertiumMarks(
  engine: string | undefined,
  source: string,
  target: string,
): { source: PickerMarks; target: PickerMarks; note: ComponentChildren } {
  const noteId = useId('apertium-note');
  const pairs = apertiumPairs.value;
  if (engine !== 'apertium') return { source: {}, target: {}, note: null };
  const offered = languageOptions('source', [], pairLanguages(pairs)).map((o) => o.code);
  const into = targetsFrom(pairs, source, offered);
  const advice = pairAdvice(pairs, source, target);
  return {
    source: { lead: { label: 'Apertium translates from', codes: sourcesOf(pairs, offered) }, describedBy: noteId },
    target: {
      lead: into.size ? { label: `Apertium translates ${languageName(source)} into`, codes: into } : undefined,
      describedBy: noteId,
    },
    note: (
      <div id={noteId} class="pair-note">
        <Notice tone={advice.ok ? 'ok' : 'warn'}>{advice.text}</Notice>
      </div>
    ),
  };
}
