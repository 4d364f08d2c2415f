// The built-in catalogue of language-model providers, grouped by region. Every base URL is the
// provider's public OpenAI-compatible endpoint without "/chat/completions". These are constants:
// callers read them and never change them.

export interface LlmModel {
  /** The model id sent to the provider. */
  id: string;
  name: string;
  description: string;
  recommended?: boolean;
}

export interface LlmProvider {
  id: string;
  name: string;
  description: string;
  baseUrl: string;
  /** Hint shown in the empty key field. */
  apiKeyPlaceholder: string;
  /** The provider's page where API keys are created. */
  apiKeyUrl?: string;
  models: readonly LlmModel[];
}

export type LlmRegionId = 'china' | 'global' | 'aggregator';

export interface LlmRegion {
  id: LlmRegionId;
  name: string;
  icon: string;
  description: string;
}

export const LLM_REGIONS: readonly LlmRegion[] = [
  { id: 'china', name: '国内', icon: '🇨🇳', description: '国内服务商，访问稳定' },
  { id: 'global', name: '海外', icon: '🌍', description: '海外服务商，需要网络条件' },
  // Relay services: one key reaches many models, so only the custom provider is offered.
  { id: 'aggregator', name: '中转', icon: '🔗', description: '一个 Key 访问多个模型' },
];

const GENERIC_KEY_HINT = 'Enter API Key';

export const CHINA_PROVIDERS: readonly LlmProvider[] = [
  {
    id: 'deepseek',
    name: 'DeepSeek',
    description: '性价比极高，推荐国内首选',
    baseUrl: 'https://api.deepseek.com/v1',
    apiKeyPlaceholder: 'sk-...',
    apiKeyUrl: 'https://platform.deepseek.com/api_keys',
    models: [{ id: 'deepseek-chat', name: 'DeepSeek Chat', description: '通用对话模型', recommended: true }],
  },
  {
    id: 'qwen',
    name: 'Qwen',
    description: '阿里云，能力全面',
    baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
    apiKeyPlaceholder: 'sk-...',
    apiKeyUrl: 'https://bailian.console.aliyun.com/?apiKey=1',
    models: [{ id: 'qwen-flash', name: 'Qwen Flash', description: '快速经济', recommended: true }],
  },
  {
    id: 'doubao',
    name: 'Doubao',
    description: '字节跳动，响应快速',
    baseUrl: 'https://ark.cn-beijing.volces.com/api/v3',
    apiKeyPlaceholder: GENERIC_KEY_HINT,
    apiKeyUrl: 'https://console.volcengine.com/ark/region:ark+cn-beijing/apiKey',
    models: [
      { id: 'doubao-seed-1-6-flash-250828', name: 'Doubao Seed Flash', description: '快速版本', recommended: true },
    ],
  },
  {
    id: 'zhipu',
    name: 'Zhipu GLM',
    description: '清华技术，中文理解强',
    baseUrl: 'https://open.bigmodel.cn/api/paas/v4',
    apiKeyPlaceholder: GENERIC_KEY_HINT,
    apiKeyUrl: 'https://open.bigmodel.cn/usercenter/apikeys',
    models: [
      { id: 'glm-4-flash', name: 'GLM-4 Flash', description: '免费快速版', recommended: true },
      { id: 'glm-4', name: 'GLM-4', description: '通用版本' },
    ],
  },
  {
    id: 'mimo',
    name: 'Mimo',
    description: '小米大模型，性能均衡',
    baseUrl: 'https://api.xiaomimimo.com/v1',
    apiKeyPlaceholder: GENERIC_KEY_HINT,
    apiKeyUrl: 'https://platform.xiaomimimo.com/',
    models: [{ id: 'mimo-v2-flash', name: 'Mimo V2 Flash', description: '快速版本', recommended: true }],
  },
];

export const GLOBAL_PROVIDERS: readonly LlmProvider[] = [
  {
    id: 'openai',
    name: 'OpenAI',
    description: 'GPT 系列，行业标杆',
    baseUrl: 'https://api.openai.com/v1',
    apiKeyPlaceholder: 'sk-...',
    apiKeyUrl: 'https://platform.openai.com/api-keys',
    models: [{ id: 'gpt-4o-mini', name: 'GPT-4o Mini', description: '轻量版，性价比高', recommended: true }],
  },
  {
    id: 'anthropic',
    name: 'Anthropic',
    description: 'Claude 系列，安全可靠',
    baseUrl: 'https://api.anthropic.com/v1',
    apiKeyPlaceholder: 'sk-ant-...',
    apiKeyUrl: 'https://console.anthropic.com/settings/keys',
    models: [
      { id: 'claude-haiku-4-5-20251001-thinking', name: 'Claude Haiku 4.5', description: '快速思考版', recommended: true },
    ],
  },
  {
    id: 'google',
    name: 'Google Gemini',
    description: '谷歌最新 AI 模型',
    baseUrl: 'https://generativelanguage.googleapis.com/v1beta',
    apiKeyPlaceholder: 'AIza...',
    apiKeyUrl: 'https://aistudio.google.com/app/apikey',
    models: [
      { id: 'gemini-2.5-flash-lite-thinking', name: 'Gemini 2.5 Flash Lite', description: '思考版', recommended: true },
    ],
  },
  {
    id: 'mistral',
    name: 'Mistral',
    description: '欧洲 AI，多语言能力强',
    baseUrl: 'https://api.mistral.ai/v1',
    apiKeyPlaceholder: GENERIC_KEY_HINT,
    apiKeyUrl: 'https://console.mistral.ai/api-keys',
    models: [
      { id: 'mistral-large-latest', name: 'Mistral Large', description: '最强版本', recommended: true },
      { id: 'mistral-medium-latest', name: 'Mistral Medium', description: '均衡版本' },
      { id: 'mistral-small-latest', name: 'Mistral Small', description: '轻量版本' },
    ],
  },
  {
    id: 'grok',
    name: 'Grok',
    description: 'xAI 大模型',
    baseUrl: 'https://api.x.ai/v1',
    apiKeyPlaceholder: 'xai-...',
    apiKeyUrl: 'https://console.x.ai/',
    models: [{ id: 'grok-3-all', name: 'Grok 3', description: '最新版本', recommended: true }],
  },
];

/** The user's own endpoint: base URL, key and model are typed in. */
export const CUSTOM_PROVIDER: LlmProvider = {
  id: 'custom',
  name: 'Custom',
  description: '自定义 API 地址、Key 和模型',
  baseUrl: '',
  apiKeyPlaceholder: GENERIC_KEY_HINT,
  models: [],
};

export function findProvider(id: string): LlmProvider | undefined {
  return (
    CHINA_PROVIDERS.find((p) => p.id === id) ??
    GLOBAL_PROVIDERS.find((p) => p.id === id) ??
    (CUSTOM_PROVIDER.id === id ? CUSTOM_PROVIDER : undefined)
  );
}

/** The providers offered under a region; "custom" is an older name of "aggregator". */
export function getProvidersByRegion(region: string): readonly LlmProvider[] {
  switch (region) {
    case 'china':
      return CHINA_PROVIDERS;
    case 'global':
      return GLOBAL_PROVIDERS;
    case 'aggregator':
    case 'custom':
      return [CUSTOM_PROVIDER];
    default:
      return [];
  }
}

export function getRecommendedModel(provider: LlmProvider): LlmModel | undefined {
  return provider.models.find((m) => m.recommended) ?? provider.models[0];
}
