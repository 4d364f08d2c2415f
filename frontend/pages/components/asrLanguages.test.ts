import { describe, expect, it } from 'vitest';
import { flagUrl } from '../../shell/flags';
import { changeUiLocale } from '../../shell/i18n';
import { filterLanguages, groupByRegion, type RegionFilter } from './languageRegions';
import { ASR_LANGUAGES, asrLanguageDisplayName, asrSearchFields, findAsrLanguage } from './asrLanguages';

const CODES_BY_REGION: [string, string][] = [
  ['recommended', 'auto zh en ja ko yue fr de es ru'],
  [
    'asia',
    'ar as az bn bo fa gu he hi hy id jw ka kk km kn lo ml mn mr ms my ne pa ps sa sd si su ta te tg th tk tl tr ur uz vi',
  ],
  [
    'europe',
    'af ba be bg br bs ca cs cy da el et eu fi fo gl hr hu is it la lb lt lv mk mt nl nn no oc pl pt ro sk sl sq sr sv tt uk yi',
  ],
  ['americas', 'haw ht'],
  ['africa', 'am ha ln mg sn so sw yo'],
  ['oceania', 'mi'],
];

const codes = (rows: readonly { code: string }[]) => rows.map((r) => r.code);

describe('the recognition language list', () => {
  it('holds 101 rows: the recommended ones in their order, then the rest by code', () => {
    expect(ASR_LANGUAGES).toHaveLength(101);
    expect(new Set(codes(ASR_LANGUAGES)).size).toBe(101);
    const rest = ASR_LANGUAGES.slice(10);
    expect(codes(ASR_LANGUAGES.slice(0, 10)).join(' ')).toBe(CODES_BY_REGION[0]![1]);
    expect(codes(rest)).toEqual([...codes(rest)].sort());
    expect(rest.every((r) => r.region !== 'recommended')).toBe(true);
  });

  it('groups into the six regions with 10, 39, 41, 2, 8 and 1 rows, each by code', () => {
    expect(groupByRegion(ASR_LANGUAGES).map((g) => [g.region, codes(g.rows).join(' ')])).toEqual(CODES_BY_REGION);
  });

  it('is read-only', () => {
    expect(Object.isFrozen(ASR_LANGUAGES)).toBe(true);
  });

  it.each([
    ['auto', '自动检测', 'Auto Detect', '', 'recommended'],
    ['zh', '中文', 'Chinese', 'cn', 'recommended'],
    ['en', '英语', 'English', 'us', 'recommended'],
    ['yue', '粤语', 'Cantonese', 'hk', 'recommended'],
    ['jw', '爪哇语', 'Javanese', 'id', 'asia'],
    ['my', '缅甸语', 'Myanmar', 'mm', 'asia'],
    ['bo', '藏语', 'Tibetan', 'cn', 'asia'],
    ['af', '南非荷兰语', 'Afrikaans', 'za', 'europe'],
    ['cy', '威尔士语', 'Welsh', 'gb-wls', 'europe'],
    ['la', '拉丁语', 'Latin', 'va', 'europe'],
    ['haw', '夏威夷语', 'Hawaiian', 'us', 'americas'],
    ['mi', '毛利语', 'Maori', 'nz', 'oceania'],
  ])('row %s is %s, %s, flag %j, in %s', (code, name, nameEn, flagCode, region) => {
    expect(findAsrLanguage(code)).toEqual({ code, name, nameEn, flagCode, region });
  });

  it('shares exactly the flags the list names, and every flag but auto’s is bundled', () => {
    const byFlag = new Map<string, string[]>();
    for (const r of ASR_LANGUAGES) byFlag.set(r.flagCode, [...(byFlag.get(r.flagCode) ?? []), r.code]);
    const shared = Object.fromEntries([...byFlag].filter(([, c]) => c.length > 1).map(([f, c]) => [f, [...c].sort()]));
    expect(shared).toEqual({
      cn: ['bo', 'zh'],
      us: ['en', 'haw'],
      fr: ['br', 'fr', 'oc'],
      es: ['ca', 'es', 'eu', 'gl'],
      ru: ['ba', 'ru', 'tt'],
      in: ['as', 'gu', 'hi', 'kn', 'ml', 'mr', 'pa', 'sa', 'ta', 'te'],
      il: ['he', 'yi'],
      id: ['id', 'jw', 'su'],
      pk: ['sd', 'ur'],
      no: ['nn', 'no'],
      ng: ['ha', 'yo'],
    });
    expect(ASR_LANGUAGES.filter((r) => r.code !== 'auto' && flagUrl(r.flagCode) === null)).toEqual([]);
    expect(ASR_LANGUAGES.filter((r) => r.flagCode === '').map((r) => r.code)).toEqual(['auto']);
  });
});

describe('searching the recognition languages', () => {
  it.each<[string, RegionFilter, string[]]>([
    ['en', 'all', ['en', 'fr', 'bn', 'hy', 'sl', 'tk']],
    ['AUTO', 'all', ['auto']],
    ['detect', 'all', ['auto']],
    ['mao', 'all', ['mi']],
    ['粤', 'all', ['yue']],
    ['cant', 'all', ['yue']],
    ['粤语', 'all', ['yue']],
    ['ha', 'africa', ['am', 'ha']],
    ['nor', 'all', ['nn', 'no']],
    ['zzz', 'all', []],
    ['', 'americas', ['haw', 'ht']],
    ['  ', 'oceania', ['mi']],
  ])('%j in %s finds %j', (search, region, expected) => {
    expect(codes(filterLanguages(ASR_LANGUAGES, region, search, asrSearchFields))).toEqual(expected);
  });

  it('finds 41 rows of europe from af to yi', () => {
    const europe = filterLanguages(ASR_LANGUAGES, 'europe', '', asrSearchFields);
    expect([europe.length, europe[0]!.code, europe.at(-1)!.code]).toEqual([41, 'af', 'yi']);
  });
});

describe('display names', () => {
  it('are the Chinese names under zh-CN and the English names under en-US, for every row', () => {
    expect(ASR_LANGUAGES.filter((r) => asrLanguageDisplayName(r) !== r.name)).toEqual([]);
    changeUiLocale('en-US');
    expect(ASR_LANGUAGES.filter((r) => asrLanguageDisplayName(r) !== r.nameEn)).toEqual([]);
  });

  it('prefer the interface text of the code over the table', () => {
    changeUiLocale('en-US');
    expect(asrLanguageDisplayName({ code: 'fr', name: 'x', nameEn: 'y', flagCode: 'fr', region: 'europe' })).toBe('French');
    expect(asrLanguageDisplayName({ code: 'xx', name: '某语', nameEn: 'Some', flagCode: '', region: 'asia' })).toBe('Some');
    changeUiLocale('zh-CN');
    expect(asrLanguageDisplayName({ code: 'xx', name: '某语', nameEn: 'Some', flagCode: '', region: 'asia' })).toBe('某语');
  });
});
