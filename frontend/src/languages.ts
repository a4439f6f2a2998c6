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

const NAME_BY_CODE = new Map(LANGUAGES.map(([c, n]) => [c, n] as const));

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

// Picker rows: recently used codes first (most recent first), then the table
// order; `iw` is hidden, `auto` only offered for sources.
export function languageOptions(role: 'source' | 'target', recent: readonly string[]): LanguageOption[] {
  const usable = (code: string) => code !== 'iw' && (role === 'source' || code !== 'auto');
  const seen = new Set<string>();
  const rows: LanguageOption[] = [];
  for (const raw of recent) {
    const code = raw === 'iw' ? 'he' : raw;
    if (!NAME_BY_CODE.has(code) || !usable(code) || seen.has(code)) continue;
    seen.add(code);
    rows.push({ code, label: languageLabel(code), recent: true });
  }
  for (const [code] of LANGUAGES) {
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
