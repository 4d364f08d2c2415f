import { describe, expect, it, vi } from 'vitest';
import { AppEvents, EventBus } from './eventBus';

describe('eventBus', () => {
  it('runs the callbacks of an event emitted from inside another emit before returning', () => {
    const bus = new EventBus();
    const order: string[] = [];
    bus.on(AppEvents.TRANSCRIPTION_SAVED, () => {
      order.push('saved:1');
      bus.emit(AppEvents.USER_NOTES_CHANGED);
      order.push('saved:1 after inner emit');
    });
    bus.on(AppEvents.TRANSCRIPTION_SAVED, () => order.push('saved:2'));
    bus.on(AppEvents.USER_NOTES_CHANGED, () => order.push('notes'));

    bus.emit(AppEvents.TRANSCRIPTION_SAVED);

    expect(order).toEqual(['saved:1', 'notes', 'saved:1 after inner emit', 'saved:2']);
  });

  it('skips a callback removed during the emit and runs one added during it, last', () => {
    const bus = new EventBus();
    const calls: string[] = [];
    const late = () => calls.push('late');
    let offSecond = () => {};
    bus.on(AppEvents.STREAM_SESSION_TIMEOUT, () => {
      calls.push('first');
      offSecond();
      bus.on(AppEvents.STREAM_SESSION_TIMEOUT, late);
    });
    offSecond = bus.on(AppEvents.STREAM_SESSION_TIMEOUT, () => calls.push('second'));
    bus.on(AppEvents.STREAM_SESSION_TIMEOUT, () => calls.push('third'));

    bus.emit(AppEvents.STREAM_SESSION_TIMEOUT);
    expect(calls).toEqual(['first', 'third', 'late']);
  });

  it('calls a callback subscribed twice once, and one unsubscribe removes it; a second is harmless', () => {
    const bus = new EventBus();
    const cb = vi.fn();
    const off1 = bus.on(AppEvents.ASR_MODEL_SWITCHED, cb);
    const off2 = bus.on(AppEvents.ASR_MODEL_SWITCHED, cb);
    bus.emit(AppEvents.ASR_MODEL_SWITCHED);
    expect(cb).toHaveBeenCalledTimes(1);
    expect(cb).toHaveBeenCalledWith();

    off1();
    bus.emit(AppEvents.ASR_MODEL_SWITCHED);
    expect(cb).toHaveBeenCalledTimes(1);
    off1();
    off2();
    // An emptied set stays; a fresh subscription works as before.
    bus.on(AppEvents.ASR_MODEL_SWITCHED, cb);
    bus.emit(AppEvents.ASR_MODEL_SWITCHED);
    expect(cb).toHaveBeenCalledTimes(2);
  });

  it('a callback that re-subscribes itself during the emit runs once', () => {
    const bus = new EventBus();
    let off = () => {};
    const cb = vi.fn(() => {
      off();
      off = bus.on(AppEvents.RECORDING_LONG_SESSION, cb);
    });
    off = bus.on(AppEvents.RECORDING_LONG_SESSION, cb);
    bus.emit(AppEvents.RECORDING_LONG_SESSION);
    expect(cb).toHaveBeenCalledTimes(1);
  });

  it('reports a throwing callback straight to the console and still calls the later ones', () => {
    const bus = new EventBus();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const boom = new Error('boom');
    const later = vi.fn();
    bus.on(AppEvents.INDUSTRY_CONFIG_CHANGED, () => {
      throw boom;
    });
    bus.on(AppEvents.INDUSTRY_CONFIG_CHANGED, later);

    expect(() => bus.emit(AppEvents.INDUSTRY_CONFIG_CHANGED)).not.toThrow();
    expect(later).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith('EventBus: 事件 industry-config-changed 回调执行错误:', boom);
  });

  it('ignores an event nobody subscribed to', () => {
    const bus = new EventBus();
    expect(() => bus.emit(AppEvents.STT_MODEL_LOADED)).not.toThrow();
  });

  it('names the nine events', () => {
    expect(Object.values(AppEvents)).toEqual([
      'transcription-saved',
      'stt-model-loading',
      'stt-model-loaded',
      'asr-model-switched',
      'industry-config-changed',
      'user-notes-changed',
      'server-connection-changed',
      'recording-long-session',
      'stream-session-timeout',
    ]);
  });
});
