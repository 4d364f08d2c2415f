import { describe, expect, it, vi } from 'vitest';
import { createWindow, emitTo, getCurrentWindow, getVersion, getWindow, invoke, isInShell, listen, loadStore } from './index';
import { installFakeBridge } from '../test/fakeBridge';

describe('bridge inside the shell', () => {
  it('records every invoke and answers from the script', async () => {
    const bridge = installFakeBridge({
      get_setting: (args) => (args.key === 'hotkey_recording' ? 'F9' : null),
      'plugin:app|version': '2.9.1',
    });
    bridge.fail('delete_transcription', '删除失败: no such row');

    expect(isInShell()).toBe(true);
    await expect(invoke('get_setting', { key: 'hotkey_recording' })).resolves.toBe('F9');
    await expect(invoke('delete_transcription', { id: 3 })).rejects.toBe('删除失败: no such row');
    await expect(invoke('clear_transcriptions')).resolves.toBeNull();
    await expect(getVersion()).resolves.toBe('2.9.1');
    expect(bridge.calls).toEqual([
      { cmd: 'get_setting', args: { key: 'hotkey_recording' } },
      { cmd: 'delete_transcription', args: { id: 3 } },
      { cmd: 'clear_transcriptions', args: {} },
      { cmd: 'plugin:app|version', args: {} },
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
    const bridge = installFakeBridge({ 'plugin:window|find': (a) => (a.label === 'bubble' ? 'bubble' : null), 'plugin:window|is_maximized': true });
    expect(getCurrentWindow().label).toBe('main');
    await expect(getCurrentWindow().isMaximized()).resolves.toBe(true);
    const bubble = await getWindow('bubble');
    expect(bubble?.label).toBe('bubble');
    await expect(getWindow('other')).resolves.toBeNull();
    await bubble!.setPosition({ x: 10, y: 20 });
    await emitTo('bubble', 'recording:state', { isRecording: true });
    await createWindow('bubble', { url: 'index.html?window=bubble', width: 60, height: 60 });
    expect(bridge.calls.slice(3)).toEqual([
      { cmd: 'plugin:window|set_position', args: { label: 'bubble', x: 10, y: 20 } },
      { cmd: 'plugin:event|emit_to', args: { label: 'bubble', event: 'recording:state', payload: { isRecording: true } } },
      { cmd: 'plugin:window|create', args: { label: 'bubble', url: 'index.html?window=bubble', width: 60, height: 60 } },
    ]);
  });

  it("hands the page's own window events to that window only", async () => {
    const bridge = installFakeBridge({}, { label: 'bubble' });
    const own = vi.fn();
    const other = vi.fn();
    const dropped = vi.fn();
    getCurrentWindow().onMoved(own);
    (await createWindow('main', { url: 'index.html', width: 10, height: 10 })).onMoved(other);
    getCurrentWindow().onFileDrop(dropped);
    bridge.emit('window:moved', { x: 30, y: 40 });
    bridge.emit('window:moved', null);
    bridge.emit('window:file-drop', { paths: ['/tmp/a.mp3', 7] });
    expect(own.mock.calls).toEqual([[{ x: 30, y: 40 }]]);
    expect(other).not.toHaveBeenCalled();
    expect(dropped).toHaveBeenCalledWith(['/tmp/a.mp3']);
  });

  it('reads and writes a key-value store file', async () => {
    const bridge = installFakeBridge({ 'plugin:store|get': (a) => (a.key === 'server_config' ? { regionId: 'x' } : undefined) });
    const store = loadStore('secure.dat');
    await expect(store.get('server_config')).resolves.toEqual({ regionId: 'x' });
    await expect(store.get('llm_active')).resolves.toBeNull();
    await store.set('llm_active', { id: 'deepseek' });
    await store.save();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['plugin:store|get', 'plugin:store|get', 'plugin:store|set', 'plugin:store|save']);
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
