import { describe, expect, it, vi } from 'vitest';
import { createWindow, emitTo, getCurrentWindow, getVersion, getWindow, invoke, isInShell, listen, loadStore } from './index';
import { installFakeBridge } from '../test/fakeBridge';

describe('bridge inside the shell', () => {
  it('records every invoke and answers from the script', async () => {
    const bridge = installFakeBridge({
      get_setting: (args) => (args.key === 'hotkey_recording' ? 'F9' : null),
      shell_app_version: '2.9.1',
    });
    bridge.fail('delete_transcription', '删除失败: no such row');

    expect(isInShell()).toBe(true);
    await expect(invoke('get_setting', { key: 'hotkey_recording' })).resolves.toBe('F9');
    await expect(invoke('delete_transcription', { id: 3 })).rejects.toBe('删除失败: no such row');
    await expect(invoke('get_all_transcriptions')).resolves.toBeNull();
    await expect(getVersion()).resolves.toBe('2.9.1');
    expect(bridge.calls).toEqual([
      { cmd: 'get_setting', args: { key: 'hotkey_recording' } },
      { cmd: 'delete_transcription', args: { id: 3 } },
      { cmd: 'get_all_transcriptions', args: {} },
      { cmd: 'shell_app_version', args: {} },
    ]);
  });

  it('delivers events to each listener until it unsubscribes', () => {
    const bridge = installFakeBridge();
    const a = vi.fn();
    const b = vi.fn();
    const offA = listen('hotkey-triggered', a);
    listen('hotkey-triggered', b);
    bridge.emit('hotkey-triggered', { action: 'toggle_recording', shortcut: 'F11' });
    offA();
    bridge.emit('hotkey-triggered', { action: 'toggle_bubble', shortcut: 'F10' });
    expect(a.mock.calls).toEqual([[{ action: 'toggle_recording', shortcut: 'F11' }]]);
    expect(b).toHaveBeenCalledTimes(2);
  });

  it('addresses windows by label', async () => {
    const bridge = installFakeBridge({ shell_window_exists: (a) => a.label === 'bubble', shell_window_is_maximized: true });
    expect(getCurrentWindow().label).toBe('main');
    await expect(getCurrentWindow().isMaximized()).resolves.toBe(true);
    const bubble = await getWindow('bubble');
    expect(bubble?.label).toBe('bubble');
    await expect(getWindow('other')).resolves.toBeNull();
    await bubble!.setPosition({ x: 10, y: 20 });
    await emitTo('bubble', 'recording:state', { isRecording: true });
    await createWindow('bubble', { url: 'index.html?window=bubble', width: 60, height: 60 });
    expect(bridge.calls.slice(3)).toEqual([
      { cmd: 'shell_window_set_position', args: { label: 'bubble', x: 10, y: 20 } },
      { cmd: 'shell_emit_to', args: { label: 'bubble', event: 'recording:state', payload: { isRecording: true } } },
      { cmd: 'shell_window_create', args: { label: 'bubble', url: 'index.html?window=bubble', width: 60, height: 60 } },
    ]);
  });

  it('reads and writes a key-value store file', async () => {
    const bridge = installFakeBridge({ shell_store_get: (a) => (a.key === 'server_config' ? { regionId: 'x' } : undefined) });
    const store = loadStore('secure.dat');
    await expect(store.get('server_config')).resolves.toEqual({ regionId: 'x' });
    await expect(store.get('llm_active')).resolves.toBeNull();
    await store.set('llm_active', { id: 'deepseek' });
    await store.save();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['shell_store_get', 'shell_store_get', 'shell_store_set', 'shell_store_save']);
  });
});

describe('bridge outside the shell', () => {
  it('rejects commands, ignores events and lets window calls do nothing', async () => {
    expect(isInShell()).toBe(false);
    await expect(invoke('get_setting', { key: 'x' })).rejects.toMatch(/get_setting/);
    await expect(getVersion()).rejects.toBeDefined();
    const off = listen('hotkey-triggered', () => {});
    expect(off).toBeTypeOf('function');
    off();
    const w = getCurrentWindow();
    await expect(w.show()).resolves.toBeUndefined();
    await expect(w.isMaximized()).resolves.toBe(false);
    await expect(getWindow('bubble')).resolves.toBeNull();
    await expect(emitTo('bubble', 'recording:state', {})).resolves.toBeUndefined();
  });
});
