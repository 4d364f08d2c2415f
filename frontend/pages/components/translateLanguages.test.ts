import { describe, expect, it } from 'vitest';
import { flagUrl } from '../../shell/flags';
import { filterLanguages, groupByRegion, type RegionFilter } from './languageRegions';
import { TRANSLATE_LANGUAGES, translateSearchFields } from './translateLanguages';

const ROWS_BY_REGION: [string, string][] = [
  ['recommended', 'zh 汉语, en 英语, ja 日语, ko 韩语, fr 法语, de 德语, es 西班牙语, ru 俄语, pt 葡萄牙语, ar 阿拉伯语, th 泰语, vi 越南语'],
  [
    'asia',
    'zh-hans 简体中文, zh-tw 繁体中文, hi 印地语, bn 孟加拉语, id 印尼语, ms 马来语, tl 菲律宾语, my 缅甸语, km 柬埔寨语, lo 老挝语, ne 尼泊尔语, si 僧伽罗语, ta 泰米尔语, te 泰卢固语, ur 乌尔都语, fa 波斯语, he 希伯来语, tr 土耳其语, kk 哈萨克语, uz 乌兹别克语, mn 蒙古语',
  ],
  [
    'europe',
    'it 意大利语, nl 荷兰语, pl 波兰语, uk 乌克兰语, cs 捷克语, el 希腊语, hu 匈牙利语, ro 罗马尼亚语, bg 保加利亚语, sv 瑞典语, da 丹麦语, fi 芬兰语, no 挪威语, sk 斯洛伐克语, hr 克罗地亚语, sr 塞尔维亚语, sl 斯洛文尼亚语, et 爱沙尼亚语, lv 拉脱维亚语, lt 立陶宛语',
  ],
  ['americas', 'pt-br 巴西葡萄牙语, es-mx 墨西哥西班牙语, en-ca 加拿大英语, qu 克丘亚语, ht 海地克里奥尔语'],
  ['africa', 'sw 斯瓦希里语, am 阿姆哈拉语, ha 豪萨语, yo 约鲁巴语, ig 伊博语, zu 祖鲁语, af 南非荷兰语'],
  ['oceania', 'en-au 澳大利亚英语, en-nz 新西兰英语, mi 毛利语, sm 萨摩亚语, to 汤加语, fj 斐济语'],
];

describe('the translation target list', () => {
  it('holds 71 rows grouped by region in display order', () => {
    expect(TRANSLATE_LANGUAGES).toHaveLength(71);
    expect(groupByRegion(TRANSLATE_LANGUAGES).map((g) => [g.region, g.rows.map((r) => `${r.id} ${r.name}`).join(', ')])).toEqual(
      ROWS_BY_REGION,
    );
    // Already in display order: the regions follow each other without interleaving.
    expect(TRANSLATE_LANGUAGES.map((r) => `${r.id} ${r.name}`).join(', ')).toBe(ROWS_BY_REGION.map(([, rows]) => rows).join(', '));
  });

  it('has unique ids and names', () => {
    expect(new Set(TRANSLATE_LANGUAGES.map((r) => r.id)).size).toBe(71);
    expect(new Set(TRANSLATE_LANGUAGES.map((r) => r.name)).size).toBe(71);
  });

  it.each([
    ['zh', '汉语', 'Chinese', 'cn'],
    ['en', '英语', 'English', 'us'],
    ['ar', '阿拉伯语', 'Arabic', 'sa'],
    ['zh-hans', '简体中文', 'Simplified Chinese', 'cn'],
    ['zh-tw', '繁体中文', 'Traditional Chinese', 'tw'],
    ['pt-br', '巴西葡萄牙语', 'Brazilian Portuguese', 'br'],
    ['es-mx', '墨西哥西班牙语', 'Mexican Spanish', 'mx'],
    ['en-ca', '加拿大英语', 'Canadian English', 'ca'],
    ['en-au', '澳大利亚英语', 'Australian English', 'au'],
    ['en-nz', '新西兰英语', 'New Zealand English', 'nz'],
    ['mi', '毛利语', 'Māori', 'nz'],
  ])('row %s is %s, %s, with the flag %s', (id, name, nameEn, flagCode) => {
    expect(TRANSLATE_LANGUAGES.find((r) => r.id === id)).toMatchObject({ name, nameEn, flagCode });
  });

  it('shares exactly the five flags cn, in, ng, za and nz, and every flag is bundled', () => {
    const byFlag = new Map<string, string[]>();
    for (const r of TRANSLATE_LANGUAGES) byFlag.set(r.flagCode, [...(byFlag.get(r.flagCode) ?? []), r.id]);
    expect(Object.fromEntries([...byFlag].filter(([, ids]) => ids.length > 1))).toEqual({
      cn: ['zh', 'zh-hans'],
      in: ['hi', 'ta', 'te'],
      ng: ['ha', 'yo', 'ig'],
      za: ['zu', 'af'],
      nz: ['en-nz', 'mi'],
    });
    expect(TRANSLATE_LANGUAGES.filter((r) => !/^[a-z]{2}$/.test(r.flagCode) || flagUrl(r.flagCode) === null)).toEqual([]);
  });
});

describe('searching the translation targets', () => {
  it.each<[string, RegionFilter, string[]]>([
    ['zh', 'all', ['zh', 'zh-hans', 'zh-tw']],
    ['ZH', 'all', ['zh', 'zh-hans', 'zh-tw']],
    ['  英语 ', 'all', ['en', 'en-ca', 'en-au', 'en-nz']],
    ['中文', 'all', ['zh-hans', 'zh-tw']],
    ['mao', 'all', []],
    ['māori', 'all', ['mi']],
    ['毛利', 'all', ['mi']],
    ['en', 'americas', ['en-ca']],
    ['english', 'oceania', ['en-au', 'en-nz']],
    ['xyz', 'all', []],
    ['portuguese', 'all', ['pt', 'pt-br']],
    ['   ', 'africa', ['sw', 'am', 'ha', 'yo', 'ig', 'zu', 'af']],
    ['', 'europe', ROWS_BY_REGION[2]![1].split(', ').map((r) => r.split(' ')[0]!)],
  ])('%j in %s finds %j', (search, region, ids) => {
    expect(filterLanguages(TRANSLATE_LANGUAGES, region, search, translateSearchFields).map((r) => r.id)).toEqual(ids);
  });

  it('keeps every row for a blank search over all regions', () => {
    expect(filterLanguages(TRANSLATE_LANGUAGES, 'all', ' \t ', translateSearchFields)).toEqual(TRANSLATE_LANGUAGES);
  });
});
