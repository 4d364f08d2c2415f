import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { ToastProvider, useToast, type ToastApi } from './ToastProvider';

let api: ToastApi;
function Capture() {
  api = useToast();
  return null;
}

function notices() {
  return screen.queryAllByRole('status');
}

describe('notices', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    render(
      <ToastProvider>
        <Capture />
      </ToastProvider>,
    );
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('a success notice without a duration leaves after 3000 ms and is gone 300 ms later', () => {
    act(() => api.showToast('success', '已保存'));
    const n = notices();
    expect(n).toHaveLength(1);
    expect(n[0]!.textContent).toContain('✓');
    expect(n[0]!.textContent).toContain('已保存');

    act(() => vi.advanceTimersByTime(2999));
    expect(notices()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(notices()).toHaveLength(1); // sliding out
    act(() => vi.advanceTimersByTime(299));
    expect(notices()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(notices()).toHaveLength(0);
  });

  it('a duration of 0 keeps the notice until its close button is pressed', () => {
    act(() => api.showToast('error', '失败了', 0));
    act(() => vi.advanceTimersByTime(60_000));
    expect(notices()).toHaveLength(1);
    expect(notices()[0]!.textContent).toContain('✕');

    fireEvent.click(screen.getByRole('button', { name: 'close' }));
    act(() => vi.advanceTimersByTime(300));
    expect(notices()).toHaveLength(0);
  });

  it('closing early cancels the notice timer; later notices keep their own timers', () => {
    act(() => {
      api.showToast('info', 'first', 1000);
      api.showToast('warning', 'second', 2000);
      api.showToast('success', 'third', 3000);
    });
    expect(notices().map((n) => n.textContent)).toEqual(['ℹfirst×', '⚠second×', '✓third×']);

    fireEvent.click(screen.getAllByRole('button', { name: 'close' })[1]!);
    act(() => vi.advanceTimersByTime(300));
    expect(notices().map((n) => n.textContent)).toEqual(['ℹfirst×', '✓third×']);

    act(() => vi.advanceTimersByTime(1000)); // first leaves at 1000 and is gone at 1300
    expect(notices().map((n) => n.textContent)).toEqual(['✓third×']);
    act(() => vi.advanceTimersByTime(2000));
    expect(notices()).toHaveLength(0);
  });

  it('gives each notice the next id of the page, never reusing one', () => {
    const ids = () => notices().map((n) => Number(n.getAttribute('data-toast-id')));
    act(() => api.showToast('info', 'a', 100));
    const [first] = ids();
    act(() => vi.advanceTimersByTime(400));
    act(() => {
      api.showToast('info', 'b', 0);
      api.showToast('info', 'b', 0);
    });
    expect(ids()).toEqual([first! + 1, first! + 2]);
  });
});

describe('useToast', () => {
  it('throws outside its provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Capture />)).toThrow('useToast must be used within ToastProvider');
  });
});
