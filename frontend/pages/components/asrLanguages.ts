// The recognition languages: automatic detection and the languages the cloud recogniser can be
// told to expect. The code is what is stored and sent as the request's `language`.
import { getUiLocale, i18n } from '../../shell/i18n';
import type { LanguageRegion } from './languageRegions';

export interface AsrLanguage {
  /** The code handed back, stored and sent; "auto" for automatic detection. */
  code: string;
  name: string;
  nameEn: string;
  /** Lower-case country code of the flag; empty only for automatic detection. */
  flagCode: string;
  region: LanguageRegion;
}

export const AUTO_LANGUAGE_CODE = 'auto';

// Declared by region; the list below puts the recommended rows first in this order and the
// rest by code.
const DECLARED: readonly AsrLanguage[] = [
  // recommended
  { code: 'auto', name: '自动检测', nameEn: 'Auto Detect', flagCode: '', region: 'recommended' },
  { code: 'zh', name: '中文', nameEn: 'Chinese', flagCode: 'cn', region: 'recommended' },
  { code: 'en', name: '英语', nameEn: 'English', flagCode: 'us', region: 'recommended' },
  { code: 'ja', name: '日语', nameEn: 'Japanese', flagCode: 'jp', region: 'recommended' },
  { code: 'ko', name: '韩语', nameEn: 'Korean', flagCode: 'kr', region: 'recommended' },
  { code: 'yue', name: '粤语', nameEn: 'Cantonese', flagCode: 'hk', region: 'recommended' },
  { code: 'fr', name: '法语', nameEn: 'French', flagCode: 'fr', region: 'recommended' },
  { code: 'de', name: '德语', nameEn: 'German', flagCode: 'de', region: 'recommended' },
  { code: 'es', name: '西班牙语', nameEn: 'Spanish', flagCode: 'es', region: 'recommended' },
  { code: 'ru', name: '俄语', nameEn: 'Russian', flagCode: 'ru', region: 'recommended' },
  // asia
  { code: 'ar', name: '阿拉伯语', nameEn: 'Arabic', flagCode: 'sa', region: 'asia' },
  { code: 'as', name: '阿萨姆语', nameEn: 'Assamese', flagCode: 'in', region: 'asia' },
  { code: 'az', name: '阿塞拜疆语', nameEn: 'Azerbaijani', flagCode: 'az', region: 'asia' },
  { code: 'bn', name: '孟加拉语', nameEn: 'Bengali', flagCode: 'bd', region: 'asia' },
  { code: 'bo', name: '藏语', nameEn: 'Tibetan', flagCode: 'cn', region: 'asia' },
  { code: 'fa', name: '波斯语', nameEn: 'Persian', flagCode: 'ir', region: 'asia' },
  { code: 'gu', name: '古吉拉特语', nameEn: 'Gujarati', flagCode: 'in', region: 'asia' },
  { code: 'he', name: '希伯来语', nameEn: 'Hebrew', flagCode: 'il', region: 'asia' },
  { code: 'hi', name: '印地语', nameEn: 'Hindi', flagCode: 'in', region: 'asia' },
  { code: 'hy', name: '亚美尼亚语', nameEn: 'Armenian', flagCode: 'am', region: 'asia' },
  { code: 'id', name: '印尼语', nameEn: 'Indonesian', flagCode: 'id', region: 'asia' },
  { code: 'jw', name: '爪哇语', nameEn: 'Javanese', flagCode: 'id', region: 'asia' },
  { code: 'ka', name: '格鲁吉亚语', nameEn: 'Georgian', flagCode: 'ge', region: 'asia' },
  { code: 'kk', name: '哈萨克语', nameEn: 'Kazakh', flagCode: 'kz', region: 'asia' },
  { code: 'km', name: '高棉语', nameEn: 'Khmer', flagCode: 'kh', region: 'asia' },
  { code: 'kn', name: '卡纳达语', nameEn: 'Kannada', flagCode: 'in', region: 'asia' },
  { code: 'lo', name: '老挝语', nameEn: 'Lao', flagCode: 'la', region: 'asia' },
  { code: 'ml', name: '马拉雅拉姆语', nameEn: 'Malayalam', flagCode: 'in', region: 'asia' },
  { code: 'mn', name: '蒙古语', nameEn: 'Mongolian', flagCode: 'mn', region: 'asia' },
  { code: 'mr', name: '马拉地语', nameEn: 'Marathi', flagCode: 'in', region: 'asia' },
  { code: 'ms', name: '马来语', nameEn: 'Malay', flagCode: 'my', region: 'asia' },
  { code: 'my', name: '缅甸语', nameEn: 'Myanmar', flagCode: 'mm', region: 'asia' },
  { code: 'ne', name: '尼泊尔语', nameEn: 'Nepali', flagCode: 'np', region: 'asia' },
  { code: 'pa', name: '旁遮普语', nameEn: 'Punjabi', flagCode: 'in', region: 'asia' },
  { code: 'ps', name: '普什图语', nameEn: 'Pashto', flagCode: 'af', region: 'asia' },
  { code: 'sa', name: '梵语', nameEn: 'Sanskrit', flagCode: 'in', region: 'asia' },
  { code: 'sd', name: '信德语', nameEn: 'Sindhi', flagCode: 'pk', region: 'asia' },
  { code: 'si', name: '僧伽罗语', nameEn: 'Sinhala', flagCode: 'lk', region: 'asia' },
  { code: 'su', name: '巽他语', nameEn: 'Sundanese', flagCode: 'id', region: 'asia' },
  { code: 'ta', name: '泰米尔语', nameEn: 'Tamil', flagCode: 'in', region: 'asia' },
  { code: 'te', name: '泰卢固语', nameEn: 'Telugu', flagCode: 'in', region: 'asia' },
  { code: 'tg', name: '塔吉克语', nameEn: 'Tajik', flagCode: 'tj', region: 'asia' },
  { code: 'th', name: '泰语', nameEn: 'Thai', flagCode: 'th', region: 'asia' },
  { code: 'tk', name: '土库曼语', nameEn: 'Turkmen', flagCode: 'tm', region: 'asia' },
  { code: 'tl', name: '他加禄语', nameEn: 'Tagalog', flagCode: 'ph', region: 'asia' },
  { code: 'tr', name: '土耳其语', nameEn: 'Turkish', flagCode: 'tr', region: 'asia' },
  { code: 'ur', name: '乌尔都语', nameEn: 'Urdu', flagCode: 'pk', region: 'asia' },
  { code: 'uz', name: '乌兹别克语', nameEn: 'Uzbek', flagCode: 'uz', region: 'asia' },
  { code: 'vi', name: '越南语', nameEn: 'Vietnamese', flagCode: 'vn', region: 'asia' },
  // europe
  { code: 'af', name: '南非荷兰语', nameEn: 'Afrikaans', flagCode: 'za', region: 'europe' },
  { code: 'ba', name: '巴什基尔语', nameEn: 'Bashkir', flagCode: 'ru', region: 'europe' },
  { code: 'be', name: '白俄罗斯语', nameEn: 'Belarusian', flagCode: 'by', region: 'europe' },
  { code: 'bg', name: '保加利亚语', nameEn: 'Bulgarian', flagCode: 'bg', region: 'europe' },
  { code: 'br', name: '布列塔尼语', nameEn: 'Breton', flagCode: 'fr', region: 'europe' },
  { code: 'bs', name: '波斯尼亚语', nameEn: 'Bosnian', flagCode: 'ba', region: 'europe' },
  { code: 'ca', name: '加泰罗尼亚语', nameEn: 'Catalan', flagCode: 'es', region: 'europe' },
  { code: 'cs', name: '捷克语', nameEn: 'Czech', flagCode: 'cz', region: 'europe' },
  { code: 'cy', name: '威尔士语', nameEn: 'Welsh', flagCode: 'gb-wls', region: 'europe' },
  { code: 'da', name: '丹麦语', nameEn: 'Danish', flagCode: 'dk', region: 'europe' },
  { code: 'el', name: '希腊语', nameEn: 'Greek', flagCode: 'gr', region: 'europe' },
  { code: 'et', name: '爱沙尼亚语', nameEn: 'Estonian', flagCode: 'ee', region: 'europe' },
  { code: 'eu', name: '巴斯克语', nameEn: 'Basque', flagCode: 'es', region: 'europe' },
  { code: 'fi', name: '芬兰语', nameEn: 'Finnish', flagCode: 'fi', region: 'europe' },
  { code: 'fo', name: '法罗语', nameEn: 'Faroese', flagCode: 'fo', region: 'europe' },
  { code: 'gl', name: '加利西亚语', nameEn: 'Galician', flagCode: 'es', region: 'europe' },
  { code: 'hr', name: '克罗地亚语', nameEn: 'Croatian', flagCode: 'hr', region: 'europe' },
  { code: 'hu', name: '匈牙利语', nameEn: 'Hungarian', flagCode: 'hu', region: 'europe' },
  { code: 'is', name: '冰岛语', nameEn: 'Icelandic', flagCode: 'is', region: 'europe' },
  { code: 'it', name: '意大利语', nameEn: 'Italian', flagCode: 'it', region: 'europe' },
  { code: 'la', name: '拉丁语', nameEn: 'Latin', flagCode: 'va', region: 'europe' },
  { code: 'lb', name: '卢森堡语', nameEn: 'Luxembourgish', flagCode: 'lu', region: 'europe' },
  { code: 'lt', name: '立陶宛语', nameEn: 'Lithuanian', flagCode: 'lt', region: 'europe' },
  { code: 'lv', name: '拉脱维亚语', nameEn: 'Latvian', flagCode: 'lv', region: 'europe' },
  { code: 'mk', name: '马其顿语', nameEn: 'Macedonian', flagCode: 'mk', region: 'europe' },
  { code: 'mt', name: '马耳他语', nameEn: 'Maltese', flagCode: 'mt', region: 'europe' },
  { code: 'nl', name: '荷兰语', nameEn: 'Dutch', flagCode: 'nl', region: 'europe' },
  { code: 'nn', name: '新挪威语', nameEn: 'Norwegian Nynorsk', flagCode: 'no', region: 'europe' },
  { code: 'no', name: '挪威语', nameEn: 'Norwegian', flagCode: 'no', region: 'europe' },
  { code: 'oc', name: '奥克语', nameEn: 'Occitan', flagCode: 'fr', region: 'europe' },
  { code: 'pl', name: '波兰语', nameEn: 'Polish', flagCode: 'pl', region: 'europe' },
  { code: 'pt', name: '葡萄牙语', nameEn: 'Portuguese', flagCode: 'pt', region: 'europe' },
  { code: 'ro', name: '罗马尼亚语', nameEn: 'Romanian', flagCode: 'ro', region: 'europe' },
  { code: 'sk', name: '斯洛伐克语', nameEn: 'Slovak', flagCode: 'sk', region: 'europe' },
  { code: 'sl', name: '斯洛文尼亚语', nameEn: 'Slovenian', flagCode: 'si', region: 'europe' },
  { code: 'sq', name: '阿尔巴尼亚语', nameEn: 'Albanian', flagCode: 'al', region: 'europe' },
  { code: 'sr', name: '塞尔维亚语', nameEn: 'Serbian', flagCode: 'rs', region: 'europe' },
  { code: 'sv', name: '瑞典语', nameEn: 'Swedish', flagCode: 'se', region: 'europe' },
  { code: 'tt', name: '鞑靼语', nameEn: 'Tatar', flagCode: 'ru', region: 'europe' },
  { code: 'uk', name: '乌克兰语', nameEn: 'Ukrainian', flagCode: 'ua', region: 'europe' },
  { code: 'yi', name: '意第绪语', nameEn: 'Yiddish', flagCode: 'il', region: 'europe' },
  // americas
  { code: 'haw', name: '夏威夷语', nameEn: 'Hawaiian', flagCode: 'us', region: 'americas' },
  { code: 'ht', name: '海地克里奥尔语', nameEn: 'Haitian Creole', flagCode: 'ht', region: 'americas' },
  // africa
  { code: 'am', name: '阿姆哈拉语', nameEn: 'Amharic', flagCode: 'et', region: 'africa' },
  { code: 'ha', name: '豪萨语', nameEn: 'Hausa', flagCode: 'ng', region: 'africa' },
  { code: 'ln', name: '林加拉语', nameEn: 'Lingala', flagCode: 'cd', region: 'africa' },
  { code: 'mg', name: '马达加斯加语', nameEn: 'Malagasy', flagCode: 'mg', region: 'africa' },
  { code: 'sn', name: '绍纳语', nameEn: 'Shona', flagCode: 'zw', region: 'africa' },
  { code: 'so', name: '索马里语', nameEn: 'Somali', flagCode: 'so', region: 'africa' },
  { code: 'sw', name: '斯瓦希里语', nameEn: 'Swahili', flagCode: 'tz', region: 'africa' },
  { code: 'yo', name: '约鲁巴语', nameEn: 'Yoruba', flagCode: 'ng', region: 'africa' },
  // oceania
  { code: 'mi', name: '毛利语', nameEn: 'Maori', flagCode: 'nz', region: 'oceania' },
];

function byCode(a: AsrLanguage, b: AsrLanguage): number {
  return a.code < b.code ? -1 : a.code > b.code ? 1 : 0;
}

/** Recommended rows in their declared order, then every other row by code. Ordered once, at load. */
export const ASR_LANGUAGES: readonly AsrLanguage[] = Object.freeze([
  ...DECLARED.filter((l) => l.region === 'recommended'),
  ...DECLARED.filter((l) => l.region !== 'recommended').sort(byCode),
]);

/** The row of a code, if the list has one. */
export function findAsrLanguage(code: string): AsrLanguage | undefined {
  return ASR_LANGUAGES.find((l) => l.code === code);
}

/** What a search looks at: both names and the code, whatever the interface language. */
export const asrSearchFields = (row: AsrLanguage): readonly string[] => [row.name, row.nameEn, row.code];

/**
 * The name a row is shown under: the interface text of its code when there is one, else the
 * English name under an English interface, else the Chinese name.
 */
export function asrLanguageDisplayName(row: AsrLanguage): string {
  const key = `asrLanguages.${row.code}`;
  if (i18n.exists(key)) return i18n.t(key);
  return getUiLocale() === 'en-US' ? row.nameEn : row.name;
}
