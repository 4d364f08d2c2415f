// The server speech model the page last chose, kept in browser storage and followed when the
// recognition language or model is switched elsewhere in the page.
import { useEffect, useState } from 'react';
import { AppEvents, eventBus } from '../eventBus';
import { logger } from '../logger';
import { readLocal } from '../storage';
import { testConnection as defaultTestConnection, type ServerModel } from '../../pipeline/serverClient';
import { getServerConfig, type ServerConfig } from '../../pipeline/serverConfig';
import type { ToastType } from '../toast/ToastProvider';

export const SELECTED_MODEL_KEY = 'sorvanel_selected_model';
/** The model chosen when the stored one is not ready and this one is. */
export const PREFERRED_MODEL_ID = 'paraformer';

export type ShowNotice = (type: ToastType, message: string, duration?: number) => void;

export function readSelectedModel(): string {
  return readLocal(SELECTED_MODEL_KEY) ?? '';
}

export function storeSelectedModel(id: string): void {
  try {
    window.localStorage.setItem(SELECTED_MODEL_KEY, id);
  } catch (err) {
    console.warn('[useModelInit] 保存模型选择失败:', err);
  }
}

export interface ModelCheckDeps {
  config: ServerConfig;
  showNotice: ShowNotice;
  testConnection?: (config: ServerConfig) => Promise<{ success: boolean; models?: ServerModel[] }>;
}

/**
 * The start-up model check: keeps the stored model when the server has it ready, otherwise
 * chooses a ready one (with a notice when a stored choice is replaced). Runs only for a server
 * configuration that names its own address; answers the model id to use, "" for none.
 */
export async function checkStartupModel({ config, showNotice, testConnection = defaultTestConnection }: ModelCheckDeps): Promise<string> {
  const stored = readSelectedModel();
  if (typeof config.baseUrl !== 'string' || config.baseUrl.trim() === '') return stored;
  try {
    const test = await testConnection(config);
    if (!test.success || !test.models) return stored;
    const ready = test.models.filter((m) => m.status === 'ready');
    if (ready.length === 0) {
      showNotice('error', '服务器当前没有模型可用，请联系管理员', 5000);
      return stored;
    }
    if (stored && ready.some((m) => m.id === stored)) return stored;
    const chosen = ready.find((m) => m.id === PREFERRED_MODEL_ID) ?? ready[0]!;
    if (stored) {
      showNotice('warning', `模型 "${stored}" 未加载，已自动切换到 "${chosen.name}"`, 4000);
      logger.debug('[useModelInit] 模型不可用，自动切换:', stored, '->', chosen.id);
    } else {
      logger.debug('[useModelInit] 自动选择模型:', chosen.id);
    }
    storeSelectedModel(chosen.id);
    eventBus.emit(AppEvents.ASR_MODEL_SWITCHED);
    return chosen.id;
  } catch (err) {
    logger.debug('[useModelInit] 模型检测失败:', err);
    return stored;
  }
}

export interface ModelInit {
  selectedModelId: string;
  setSelectedModelId: (id: string) => void;
}

export function useModelInit({ showNotice }: { showNotice: ShowNotice }): ModelInit {
  const [selectedModelId, setSelectedModelId] = useState('');

  useEffect(() => {
    setSelectedModelId(readSelectedModel());
    const off = eventBus.on(AppEvents.ASR_MODEL_SWITCHED, () => {
      const id = readSelectedModel();
      logger.debug('[useModelInit] 模型已切换:', id);
      setSelectedModelId(id);
    });
    // Once, with the configuration in hand at mount: the loaded one arrives only later, so this
    // acts for an older configuration that carries its own server address.
    let alive = true;
    void checkStartupModel({ config: getServerConfig(), showNotice }).then((id) => {
      if (alive && id) setSelectedModelId(id);
    });
    return () => {
      alive = false;
      off();
    };
    // With the notice callback of the first render: the check runs once.
  }, []);

  return { selectedModelId, setSelectedModelId };
}
