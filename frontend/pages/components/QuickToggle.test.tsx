import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { CLOSE_DELAY_MS, QuickToggle, type QuickToggleProps } from './QuickToggle';

afterEach(() => {
  vi.useRealTimers();
});

const OPTIONS = [
  { id: 'space', name: '太空' },
  { id: 'pager', name: '传呼机', icon: '📟' },
];

function renderToggle(props: Partial<QuickToggleProps> = {}) {
  const calls: string[] = [];
  const all: QuickToggleProps = {
    label: '🔊 太空',
    enabled: false,
    options: OPTIONS,
    selectedId: 'space',
    onToggle: (v) => calls.push(`toggle(${v})`),
    onSelect: (id) => calls.push(`select(${id})`),
    onPreview: (id) => calls.push(`preview(${id})`),
    ...props,
  };
  const view = render(<QuickToggle {...all} />);
  const root = view.container.firstElementChild as HTMLElement;
  return { calls, root, view };
}

const menu = () => screen.queryByRole('menu');

describe('QuickToggle', () => {
  it.each([
    [false, ['select(pager)', 'toggle(true)', 'preview(pager)']],
    [true, ['select(pager)', 'preview(pager)']],
  ])('choosing an entry while enabled=%s calls select, toggle when off, preview, then closes', (enabled, expected) => {
    const { calls, root } = renderToggle({ enabled });
    fireEvent.mouseEnter(root);
    fireEvent.click(screen.getByText('传呼机'));
    expect(calls).toEqual(expected);
    expect(menu()).toBeNull();
  });

  it('choosing the selected entry again selects and previews once more; no preview handler, no preview', () => {
    const { calls, root, view } = renderToggle({ enabled: true });
    fireEvent.mouseEnter(root);
    fireEvent.click(screen.getByText('太空'));
    expect(calls).toEqual(['select(space)', 'preview(space)']);
    view.unmount();

    const second = renderToggle({ enabled: false, onPreview: undefined });
    fireEvent.mouseEnter(second.root);
    fireEvent.click(screen.getByText('太空'));
    expect(second.calls).toEqual(['select(space)', 'toggle(true)']);
  });

  it('opens while pointed at and closes 150 ms after the pointer left, unless it came back', () => {
    vi.useFakeTimers();
    const { root } = renderToggle();
    expect(menu()).toBeNull();
    fireEvent.mouseEnter(root);
    expect(menu()).not.toBeNull();

    fireEvent.mouseLeave(root);
    act(() => vi.advanceTimersByTime(CLOSE_DELAY_MS - 1));
    expect(menu()).not.toBeNull();
    fireEvent.mouseEnter(root); // back into the menu in time
    act(() => vi.advanceTimersByTime(CLOSE_DELAY_MS));
    expect(menu()).not.toBeNull();

    fireEvent.mouseLeave(root);
    act(() => vi.advanceTimersByTime(CLOSE_DELAY_MS - 1));
    expect(menu()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(menu()).toBeNull();
  });

  it('a click on the pill asks for the opposite state and leaves the menu as it was', () => {
    const { calls, root, view } = renderToggle({ enabled: true });
    fireEvent.click(screen.getByRole('button'));
    expect(calls).toEqual(['toggle(false)']);
    expect(menu()).toBeNull();
    fireEvent.mouseEnter(root);
    fireEvent.click(screen.getByRole('button'));
    expect(menu()).not.toBeNull();
    view.rerender(<QuickToggle label="x" enabled={false} options={OPTIONS} selectedId="space" onToggle={(v) => calls.push(`toggle(${v})`)} onSelect={() => {}} />);
    fireEvent.click(screen.getByRole('button'));
    expect(calls).toEqual(['toggle(false)', 'toggle(false)', 'toggle(true)']);
  });

  it('marks the selected entry, shows icons, and opens an empty panel for no options', () => {
    const { root, view } = renderToggle({ selectedId: 'pager' });
    fireEvent.mouseEnter(root);
    const items = screen.getAllByRole('menuitem');
    expect(items.map((i) => i.className.includes('selected'))).toEqual([false, true]);
    expect(items[1]!.querySelector('.item-icon')!.textContent).toBe('📟');
    expect(items[0]!.querySelector('.item-icon')).toBeNull();
    view.unmount();

    const empty = renderToggle({ options: [], selectedId: 'none' });
    fireEvent.mouseEnter(empty.root);
    expect(menu()!.querySelector('.dropdown-content')!.children).toHaveLength(0);
  });

  it('drops its pending close timer when removed', () => {
    vi.useFakeTimers();
    const { root, view } = renderToggle();
    fireEvent.mouseEnter(root);
    fireEvent.mouseLeave(root);
    expect(vi.getTimerCount()).toBe(1);
    view.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
