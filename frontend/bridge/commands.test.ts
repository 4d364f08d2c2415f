import { describe, expect, it } from 'vitest';
import { invoke, shellControlPlaneUrls } from './index';
import { installFakeBridge } from '../test/fakeBridge';

describe('invoke typed by the command map', () => {
  it('passes the typed arguments through and hands back the typed answer', async () => {
    const bridge = installFakeBridge({ save_transcription: 7, count_transcriptions: [2, 1500] });
    const id: number = await invoke('save_transcription', { originalText: '你好', optimizedText: null, durationMs: 1200 });
    const [rows, totalMs]: [number, number] = await invoke('count_transcriptions', { sinceTimestamp: 0 });
    await invoke('list_transcriptions');
    await invoke('get_db_path');
    expect([id, rows, totalMs]).toEqual([7, 2, 1500]);
    expect(bridge.calls.map((c) => c.cmd)).toEqual([
      'save_transcription',
      'count_transcriptions',
      'list_transcriptions',
      'get_db_path',
    ]);
  });

  // Each line below must fail to compile: the build (tsc over the tests) breaks when one of them
  // is accepted, because its expect-error marker is then unused.
  it('refuses wrong names and arguments at compile time', () => {
    installFakeBridge();
    const calls = [
      // @ts-expect-error a command the core does not have
      () => invoke('get_all_transcriptions'),
      // @ts-expect-error a name differing only in case
      () => invoke('Get_Setting', { key: 'x' }),
      // @ts-expect-error a required argument missing
      () => invoke('set_setting', { key: 'x' }),
      // @ts-expect-error an argument of the wrong type
      () => invoke('delete_transcription', { id: '3' }),
      // @ts-expect-error a misspelt argument
      () => invoke('get_setting', { kee: 'x' }),
      // @ts-expect-error arguments where the command takes none
      () => invoke('get_db_path', { path: 'x' }),
      // @ts-expect-error the call arguments nested wrongly
      () => invoke('call_llm_api', { providerId: 'x' }),
      // @ts-expect-error no argument object for a command that needs one
      () => invoke('paste_text'),
    ];
    expect(calls).toHaveLength(8);
  });

  it('reads the control-plane addresses the shell was started with', () => {
    expect(shellControlPlaneUrls()).toEqual({ builtIn: null, environment: null });
    installFakeBridge({}, { config: { defaultControlPlaneUrl: 'https://a.example.com', environmentControlPlaneUrl: null } });
    expect(shellControlPlaneUrls()).toEqual({ builtIn: 'https://a.example.com', environment: null });
    installFakeBridge({}, { config: { defaultControlPlaneUrl: 5, environmentControlPlaneUrl: 'http://127.0.0.1:1' } });
    expect(shellControlPlaneUrls()).toEqual({ builtIn: null, environment: 'http://127.0.0.1:1' });
  });
});
