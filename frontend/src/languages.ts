// The back end's language table (109 codes), in its own order. `auto` is a
// source only; `iw` and `he` are both Hebrew, and we offer `he`.

export const LANGUAGES: ReadonlyArray<readonly [code: string, name: string]> = [
  ['auto', 'Detect language'],
  ['af', 'Afrikaans'],
  ['sq', 'Albanian'],
  ['am', 'Amharic'],
  ['ar', 'Arabic'],
  ['hy', 'Armenian'],
  ['az', 'Azerbaijani'],
  ['eu', 'Basque'],
  ['be', 'Belarusian'],
  ['bn', 'Bengali'],
  ['bs', 'Bosnian'],
  ['bg', 'Bulgarian'],
  ['ca', 'Catalan'],
  ['ceb', 'Cebuano'],
  ['ny', 'Chichewa'],
  ['zh', 'Chinese'],
  ['zh-cn', 'Chinese (Simplified)'],
  ['zh-tw', 'Chinese (Traditional)'],
  ['co', 'Corsican'],
  ['hr', 'Croatian'],
  ['cs', 'Czech'],
  ['da', 'Danish'],
  ['nl', 'Dutch'],
  ['en', 'English'],
  ['eo', 'Esperanto'],
  ['et', 'Estonian'],
  ['tl', 'Filipino'],
  ['fi', 'Finnish'],
  ['fr', 'French'],
  ['fy', 'Frisian'],
  ['gl', 'Galician'],
  ['ka', 'Georgian'],
  ['de', 'German'],
  ['el', 'Greek'],
  ['gu', 'Gujarati'],
  ['ht', 'Haitian Creole'],
  ['ha', 'Hausa'],
  ['haw', 'Hawaiian'],
  ['iw', 'Hebrew'],
  ['he', 'Hebrew'],
  ['hi', 'Hindi'],
  ['hmn', 'Hmong'],
  ['hu', 'Hungarian'],
  ['is', 'Icelandic'],
  ['ig', 'Igbo'],
  ['id', 'Indonesian'],
  ['ga', 'Irish'],
  ['it', 'Italian'],
  ['ja', 'Japanese'],
  ['jw', 'Javanese'],
  ['kn', 'Kannada'],
  ['kk', 'Kazakh'],
  ['km', 'Khmer'],
  ['ko', 'Korean'],
  ['ku', 'Kurdish'],
  ['ky', 'Kyrgyz'],
  ['lo', 'Lao'],
  ['la', 'Latin'],
  ['lv', 'Latvian'],
  ['lt', 'Lithuanian'],
  ['lb', 'Luxembourgish'],
  ['mk', 'Macedonian'],
  ['mg', 'Malagasy'],
  ['ms', 'Malay'],
  ['ml', 'Malayalam'],
  ['mt', 'Maltese'],
  ['mi', 'Maori'],
  ['mr', 'Marathi'],
  ['mn', 'Mongolian'],
  ['my', 'Myanmar (Burmese)'],
  ['ne', 'Nepali'],
  ['no', 'Norwegian'],
  ['or', 'Odia'],
  ['ps', 'Pashto'],
  ['fa', 'Persian'],
  ['pl', 'Polish'],
  ['pt', 'Portuguese'],
  ['pa', 'Punjabi'],
  ['ro', 'Romanian'],
  ['ru', 'Russian'],
  ['sm', 'Samoan'],
  ['gd', 'Scots Gaelic'],
  ['sr', 'Serbian'],
  ['st', 'Sesotho'],
  ['sn', 'Shona'],
  ['sd', 'Sindhi'],
  ['si', 'Sinhala'],
  ['sk', 'Slovak'],
  ['sl', 'Slovenian'],
  ['so', 'Somali'],
  ['es', 'Spanish'],
  ['su', 'Sundanese'],
  ['sw', 'Swahili'],
  ['sv', 'Swedish'],
  ['tg', 'Tajik'],
  ['ta', 'Tamil'],
  ['te', 'Telugu'],
  ['th', 'Thai'],
  ['tr', 'Turkish'],
  ['uk', 'Ukrainian'],
  ['ur', 'Urdu'],
  ['ug', 'Uyghur'],
  ['uz', 'Uzbek'],
  ['vi', 'Vietnamese'],
  ['cy', 'Welsh'],
  ['xh', 'Xhosa'],
  ['yi', 'Yiddish'],
  ['yo', 'Yoruba'],
  ['zu', 'Zulu'],
];

// Languages beyond the back end's table, which passes their codes on
// unchanged. Apertium names them in its pairs: Norwegian's two written forms
// (its `no` is Bokmål) and languages its pairs cover that Google's list has
// not. Bokmål and Nynorsk are always offered; the others once an installed
// pair names them.
export const EXTRA_LANGUAGES: ReadonlyArray<readonly [code: string, name: string]> = [
  ['nb', 'Norwegian Bokmål'],
  ['nn', 'Norwegian Nynorsk'],
  ['an', 'Aragonese'],
  ['ast', 'Asturian'],
  ['br', 'Breton'],
  ['frp', 'Arpitan'],
  ['oc', 'Occitan'],
  ['sc', 'Sardinian'],
  ['se', 'Northern Sami'],
  ['sh', 'Serbo-Croatian'],
  ['szl', 'Silesian'],
  ['tt', 'Tatar'],
];
const ALWAYS_OFFERED = new Set(['nb', 'nn']);

const NAME_BY_CODE = new Map([...LANGUAGES, ...EXTRA_LANGUAGES].map(([c, n]) => [c, n] as const));

export function languageName(code: string): string {
  return NAME_BY_CODE.get(code.toLowerCase()) ?? code;
}

export function languageLabel(code: string): string {
  const name = NAME_BY_CODE.get(code.toLowerCase());
  return name ? `${name} (${code})` : code;
}

export interface LanguageOption {
  code: string;
  label: string;
  recent: boolean;
}

// The languages a picker lists, in table order: the back end's table with
// Bokmål and Nynorsk, and `extra` codes (those Apertium's installed pairs
// name), each placed by its name ("Norwegian Bokmål" after "Norwegian").
function pickerLanguages(extra: readonly string[]): string[] {
  const codes = LANGUAGES.map(([c]) => c);
  const known = new Set(codes);
  const added = [...new Set([...ALWAYS_OFFERED, ...extra])].filter((c) => !known.has(c) && c !== 'auto');
  for (const code of added.sort((a, b) => languageName(a).localeCompare(languageName(b), 'en'))) {
    const name = languageName(code);
    // After `auto`, which leads the table, at the first row named after it.
    let at = codes.findIndex((c, i) => i > 0 && languageName(c).localeCompare(name, 'en') > 0);
    if (at < 0) at = codes.length;
    codes.splice(at, 0, code);
  }
  return codes;
}

// Picker rows: recently used codes first (most recent first), then the table
// order; `iw` is hidden, `auto` only offered for sources.
export function languageOptions(
  role: 'source' | 'target',
  recent: readonly string[],
  extra: readonly string[] = [],
): LanguageOption[] {
  const usable = (code: string) => code !== 'iw' && (role === 'source' || code !== 'auto');
  const listed = pickerLanguages(extra);
  const offered = new Set(listed);
  const seen = new Set<string>();
  const rows: LanguageOption[] = [];
  for (const raw of recent) {
    const code = raw === 'iw' ? 'he' : raw;
    if (!offered.has(code) || !usable(code) || seen.has(code)) continue;
    seen.add(code);
    rows.push({ code, label: languageLabel(code), recent: true });
  }
  for (const code of listed) {
    if (!usable(code) || seen.has(code)) continue;
    rows.push({ code, label: languageLabel(code), recent: false });
  }
  return rows;
}

export function pushRecent(recent: readonly string[], code: string, limit = 6): string[] {
  return [code, ...recent.filter((c) => c !== code)].slice(0, limit);
}

// BCP 47 tag for a cell's `lang` attribute.
export function htmlLang(code: string): string | undefined {
  if (!code || code === 'auto') return undefined;
  if (code === 'iw') return 'he';
  if (code === 'jw') return 'jv';
  if (code === 'zh-cn') return 'zh-Hans';
  if (code === 'zh-tw') return 'zh-Hant';
  return code;
}
