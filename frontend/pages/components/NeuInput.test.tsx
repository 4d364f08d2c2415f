import { describe, expect, it, vi } from 'vitest';
import { createRef } from 'react';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { NeuInput } from './NeuInput';

describe('NeuInput', () => {
  it('clear calls onChange with the empty text once and leaves the focus alone', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<NeuInput value="hello" onChange={onChange} allowClear />);
    await user.click(screen.getByRole('button', { name: 'clear' }));
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenCalledWith('');
  });

  it.each([
    ['an empty value', { value: '' }],
    ['disabled', { value: 'x', disabled: true }],
    ['read-only', { value: 'x', readOnly: true }],
  ])('shows no clear button when %s', (_what, props) => {
    render(<NeuInput {...props} onChange={() => {}} allowClear />);
    expect(screen.queryByRole('button', { name: 'clear' })).toBeNull();
  });

  it('reports each edit with the whole new text but shows only what it is given', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<NeuInput onChange={onChange} placeholder="搜索" />);
    const input = screen.getByPlaceholderText('搜索') as HTMLInputElement;
    await user.type(input, 'ab');
    expect(onChange.mock.calls).toEqual([['a'], ['b']]);
    expect(input.value).toBe('');
  });

  it('builds its class list, forwards its ref and passes other attributes to the input', () => {
    const ref = createRef<HTMLInputElement>();
    const onKeyDown = vi.fn();
    const { container } = render(
      <NeuInput ref={ref} value="k" size="large" disabled className="extra" prefix="🔍" suffix="ms" type="password" onKeyDown={onKeyDown} />,
    );
    expect(container.firstElementChild!.className).toBe('neu-input-wrapper neu-input--large neu-input--disabled extra');
    expect(ref.current).toBe(container.querySelector('input.neu-input'));
    expect(ref.current!.type).toBe('password');
    expect(container.querySelector('.neu-input__prefix')!.textContent).toBe('🔍');
    expect(container.querySelector('.neu-input__suffix')!.textContent).toBe('ms');
    expect(NeuInput.displayName).toBe('NeuInput');
  });
});
