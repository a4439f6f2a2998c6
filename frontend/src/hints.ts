// Hints shown after the server's own text (never instead of it).

const HINTS: ReadonlyArray<readonly [test: (t: string) => boolean, hint: string]> = [
  [
    (t) => t.includes('TextTranslator is not active'),
    'The Google engine cannot use this language pair (Chinese variants or Hebrew may be refused) or failed to start; choose another language or engine.',
  ],
  [(t) => t.includes('You made too many requests'), 'Google is rate-limiting; wait or switch engine.'],
  [
    (t) => t.includes('Text length need to be between 0 and 5000'),
    'Split the text; the Google engine takes under 5,000 characters.',
  ],
  [(t) => t.startsWith('LiteLLM translation failed'), 'Check the model string, API key and API base in Engines.'],
  [
    (t) =>
      /Request exception|api connection error|Could not resolve|Connection refused|Couldn't connect|timed out|Timeout/i.test(
        t,
      ),
    "No connection to the engine's service.",
  ],
  [
    (t) => /Active backend '.*' is not loaded/.test(t) || t.includes('No active shared translator backend is loaded'),
    'Load the engine and make it active (Engines).',
  ],
  [
    (t) => t.includes('Manga module is not ready') || t.includes('busy with'),
    'Load the module, or wait for the running job or batch.',
  ],
  [
    (t) => t.includes('ONNX model not found at') || t.includes('MangaOcrOrt model files are missing'),
    'Put the named files under models/ (see models/README.md), then Load again.',
  ],
  [
    (t) => t.startsWith('File not found') || t.startsWith('Invalid file path'),
    'The file moved or lies outside the workspace; the tree has been refreshed.',
  ],
  [
    (t) => /^Only .* files are supported/.test(t) || t.startsWith('No images found in folder'),
    'Type restrictions; manga folders take .png .jpg .jpeg .webp directly inside the folder.',
  ],
  [(t) => t.startsWith('File is empty'), 'There is nothing to translate in this file.'],
  [(t) => t.startsWith('No translatable text found'), 'The book holds no text paragraphs (images only?).'],
  [(t) => t.includes('Unknown manga translation job'), 'It had already finished.'],
  [
    (t) => t.startsWith('Unknown message type') || t.startsWith('Invalid JSON'),
    'A front-end defect: please report it with the copied log.',
  ],
  [
    (t) => t.startsWith('Model file not found') || t.startsWith('Could not load the model'),
    'Put the model file at that path (see models/README.md), then Load again.',
  ],
  [(t) => t.includes('already exists'), 'Choose another name.'],
  [
    (t) => t.startsWith('Path not found'),
    'It was moved or deleted meanwhile; the tree shows the workspace as it is now.',
  ],
  [(t) => t.startsWith('Invalid path'), 'Names must stay inside the workspace folder.'],
  [
    (t) => t === 'No answer from the server',
    'The server may be busy or the connection lost; see the terminal where Pagewright runs.',
  ],
];

export const GENERAL_HINT = 'The terminal where Pagewright runs has the details.';

export function hintFor(text: string): string {
  for (const [test, hint] of HINTS) if (test(text)) return hint;
  return GENERAL_HINT;
}

// Texts that mean the tree is stale and worth re-reading.
export function wantsRefresh(text: string): boolean {
  return text.startsWith('File not found') || text.startsWith('Invalid file path');
}
