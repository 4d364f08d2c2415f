import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Switch } from './Switch';

describe('Switch', () => {
  it.each([true, false])('checked=%s reports the opposite and keeps showing its prop', async (checked) => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<Switch checked={checked} onChange={onChange} label="自动粘贴" />);
    await user.click(screen.getByText('自动粘贴'));
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenCalledWith(!checked);
    expect((screen.getByRole('checkbox', { hidden: true }) as HTMLInputElement).checked).toBe(checked);
  });

  it('does nothing when disabled or without onChange', async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    const { rerender } = render(<Switch checked={false} onChange={onChange} label="静音" disabled />);
    await user.click(screen.getByText('静音'));
    expect(onChange).not.toHaveBeenCalled();
    expect((screen.getByRole('checkbox', { hidden: true }) as HTMLInputElement).checked).toBe(false);

    rerender(<Switch checked={false} label="静音" />);
    await user.click(screen.getByText('静音'));
    expect((screen.getByRole('checkbox', { hidden: true }) as HTMLInputElement).checked).toBe(false);
  });

  it('binds each label to its own checkbox and shows the icon unless told not to', async () => {
    const user = userEvent.setup();
    const a = vi.fn();
    const b = vi.fn();
    const { container } = render(
      <>
        <Switch checked onChange={a} label="A" />
        <Switch checked={false} onChange={b} label="B" showIcon={false} />
      </>,
    );
    await user.click(screen.getByText('B'));
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledWith(true);
    expect(container.querySelectorAll('svg.slider')).toHaveLength(1);
  });
});
