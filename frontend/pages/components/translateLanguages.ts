// The translation targets the picker offers. The target is a free language name: the chosen
// row's Chinese name is what is stored and sent on, so `name` is the value, not `id`.
import type { LanguageRegion } from './languageRegions';

export interface TranslateLanguage {
  /** Lower-case language code, some with a script or country suffix; searched. */
  id: string;
  /** The Chinese name: the value the picker reads and hands back. */
  name: string;
  /** English name; searched, never shown. */
  nameEn: string;
  /** Lower-case country code of the flag shown. */
  flagCode: string;
  region: LanguageRegion;
}

export const TRANSLATE_REGION_LABELS: Readonly<Record<LanguageRegion, string>> = {
  recommended: '推荐',
  asia: '亚洲',
  europe: '欧洲',
  americas: '美洲',
  africa: '非洲',
  oceania: '大洋洲',
};

/** In display order; the picker never sorts. */
export const TRANSLATE_LANGUAGES: readonly TranslateLanguage[] = [
  // recommended
  { id: 'zh', name: '汉语', nameEn: 'Chinese', flagCode: 'cn', region: 'recommended' },
  { id: 'en', name: '英语', nameEn: 'English', flagCode: 'us', region: 'recommended' },
  { id: 'ja', name: '日语', nameEn: 'Japanese', flagCode: 'jp', region: 'recommended' },
  { id: 'ko', name: '韩语', nameEn: 'Korean', flagCode: 'kr', region: 'recommended' },
  { id: 'fr', name: '法语', nameEn: 'French', flagCode: 'fr', region: 'recommended' },
  { id: 'de', name: '德语', nameEn: 'German', flagCode: 'de', region: 'recommended' },
  { id: 'es', name: '西班牙语', nameEn: 'Spanish', flagCode: 'es', region: 'recommended' },
  { id: 'ru', name: '俄语', nameEn: 'Russian', flagCode: 'ru', region: 'recommended' },
  { id: 'pt', name: '葡萄牙语', nameEn: 'Portuguese', flagCode: 'pt', region: 'recommended' },
  { id: 'ar', name: '阿拉伯语', nameEn: 'Arabic', flagCode: 'sa', region: 'recommended' },
  { id: 'th', name: '泰语', nameEn: 'Thai', flagCode: 'th', region: 'recommended' },
  { id: 'vi', name: '越南语', nameEn: 'Vietnamese', flagCode: 'vn', region: 'recommended' },
  // asia
  { id: 'zh-hans', name: '简体中文', nameEn: 'Simplified Chinese', flagCode: 'cn', region: 'asia' },
  { id: 'zh-tw', name: '繁体中文', nameEn: 'Traditional Chinese', flagCode: 'tw', region: 'asia' },
  { id: 'hi', name: '印地语', nameEn: 'Hindi', flagCode: 'in', region: 'asia' },
  { id: 'bn', name: '孟加拉语', nameEn: 'Bengali', flagCode: 'bd', region: 'asia' },
  { id: 'id', name: '印尼语', nameEn: 'Indonesian', flagCode: 'id', region: 'asia' },
  { id: 'ms', name: '马来语', nameEn: 'Malay', flagCode: 'my', region: 'asia' },
  { id: 'tl', name: '菲律宾语', nameEn: 'Filipino', flagCode: 'ph', region: 'asia' },
  { id: 'my', name: '缅甸语', nameEn: 'Burmese', flagCode: 'mm', region: 'asia' },
  { id: 'km', name: '柬埔寨语', nameEn: 'Khmer', flagCode: 'kh', region: 'asia' },
  { id: 'lo', name: '老挝语', nameEn: 'Lao', flagCode: 'la', region: 'asia' },
  { id: 'ne', name: '尼泊尔语', nameEn: 'Nepali', flagCode: 'np', region: 'asia' },
  { id: 'si', name: '僧伽罗语', nameEn: 'Sinhala', flagCode: 'lk', region: 'asia' },
  { id: 'ta', name: '泰米尔语', nameEn: 'Tamil', flagCode: 'in', region: 'asia' },
  { id: 'te', name: '泰卢固语', nameEn: 'Telugu', flagCode: 'in', region: 'asia' },
  { id: 'ur', name: '乌尔都语', nameEn: 'Urdu', flagCode: 'pk', region: 'asia' },
  { id: 'fa', name: '波斯语', nameEn: 'Persian', flagCode: 'ir', region: 'asia' },
  { id: 'he', name: '希伯来语', nameEn: 'Hebrew', flagCode: 'il', region: 'asia' },
  { id: 'tr', name: '土耳其语', nameEn: 'Turkish', flagCode: 'tr', region: 'asia' },
  { id: 'kk', name: '哈萨克语', nameEn: 'Kazakh', flagCode: 'kz', region: 'asia' },
  { id: 'uz', name: '乌兹别克语', nameEn: 'Uzbek', flagCode: 'uz', region: 'asia' },
  { id: 'mn', name: '蒙古语', nameEn: 'Mongolian', flagCode: 'mn', region: 'asia' },
  // europe
  { id: 'it', name: '意大利语', nameEn: 'Italian', flagCode: 'it', region: 'europe' },
  { id: 'nl', name: '荷兰语', nameEn: 'Dutch', flagCode: 'nl', region: 'europe' },
  { id: 'pl', name: '波兰语', nameEn: 'Polish', flagCode: 'pl', region: 'europe' },
  { id: 'uk', name: '乌克兰语', nameEn: 'Ukrainian', flagCode: 'ua', region: 'europe' },
  { id: 'cs', name: '捷克语', nameEn: 'Czech', flagCode: 'cz', region: 'europe' },
  { id: 'el', name: '希腊语', nameEn: 'Greek', flagCode: 'gr', region: 'europe' },
  { id: 'hu', name: '匈牙利语', nameEn: 'Hungarian', flagCode: 'hu', region: 'europe' },
  { id: 'ro', name: '罗马尼亚语', nameEn: 'Romanian', flagCode: 'ro', region: 'europe' },
  { id: 'bg', name: '保加利亚语', nameEn: 'Bulgarian', flagCode: 'bg', region: 'europe' },
  { id: 'sv', name: '瑞典语', nameEn: 'Swedish', flagCode: 'se', region: 'europe' },
  { id: 'da', name: '丹麦语', nameEn: 'Danish', flagCode: 'dk', region: 'europe' },
  { id: 'fi', name: '芬兰语', nameEn: 'Finnish', flagCode: 'fi', region: 'europe' },
  { id: 'no', name: '挪威语', nameEn: 'Norwegian', flagCode: 'no', region: 'europe' },
  { id: 'sk', name: '斯洛伐克语', nameEn: 'Slovak', flagCode: 'sk', region: 'europe' },
  { id: 'hr', name: '克罗地亚语', nameEn: 'Croatian', flagCode: 'hr', region: 'europe' },
  { id: 'sr', name: '塞尔维亚语', nameEn: 'Serbian', flagCode: 'rs', region: 'europe' },
  { id: 'sl', name: '斯洛文尼亚语', nameEn: 'Slovenian', flagCode: 'si', region: 'europe' },
  { id: 'et', name: '爱沙尼亚语', nameEn: 'Estonian', flagCode: 'ee', region: 'europe' },
  { id: 'lv', name: '拉脱维亚语', nameEn: 'Latvian', flagCode: 'lv', region: 'europe' },
  { id: 'lt', name: '立陶宛语', nameEn: 'Lithuanian', flagCode: 'lt', region: 'europe' },
  // americas
  { id: 'pt-br', name: '巴西葡萄牙语', nameEn: 'Brazilian Portuguese', flagCode: 'br', region: 'americas' },
  { id: 'es-mx', name: '墨西哥西班牙语', nameEn: 'Mexican Spanish', flagCode: 'mx', region: 'americas' },
  { id: 'en-ca', name: '加拿大英语', nameEn: 'Canadian English', flagCode: 'ca', region: 'americas' },
  { id: 'qu', name: '克丘亚语', nameEn: 'Quechua', flagCode: 'pe', region: 'americas' },
  { id: 'ht', name: '海地克里奥尔语', nameEn: 'Haitian Creole', flagCode: 'ht', region: 'americas' },
  // africa
  { id: 'sw', name: '斯瓦希里语', nameEn: 'Swahili', flagCode: 'tz', region: 'africa' },
  { id: 'am', name: '阿姆哈拉语', nameEn: 'Amharic', flagCode: 'et', region: 'africa' },
  { id: 'ha', name: '豪萨语', nameEn: 'Hausa', flagCode: 'ng', region: 'africa' },
  { id: 'yo', name: '约鲁巴语', nameEn: 'Yoruba', flagCode: 'ng', region: 'africa' },
  { id: 'ig', name: '伊博语', nameEn: 'Igbo', flagCode: 'ng', region: 'africa' },
  { id: 'zu', name: '祖鲁语', nameEn: 'Zulu', flagCode: 'za', region: 'africa' },
  { id: 'af', name: '南非荷兰语', nameEn: 'Afrikaans', flagCode: 'za', region: 'africa' },
  // oceania
  { id: 'en-au', name: '澳大利亚英语', nameEn: 'Australian English', flagCode: 'au', region: 'oceania' },
  { id: 'en-nz', name: '新西兰英语', nameEn: 'New Zealand English', flagCode: 'nz', region: 'oceania' },
  { id: 'mi', name: '毛利语', nameEn: 'Māori', flagCode: 'nz', region: 'oceania' },
  { id: 'sm', name: '萨摩亚语', nameEn: 'Samoan', flagCode: 'ws', region: 'oceania' },
  { id: 'to', name: '汤加语', nameEn: 'Tongan', flagCode: 'to', region: 'oceania' },
  { id: 'fj', name: '斐济语', nameEn: 'Fijian', flagCode: 'fj', region: 'oceania' },
];

/** What a search looks at: both names and the code. */
export const translateSearchFields = (row: TranslateLanguage): readonly string[] => [row.name, row.nameEn, row.id];
