import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { OptionCard } from './OptionCard';

describe('OptionCard', () => {
  it.each([
    [{ loading: true, selected: true }, '验证中...', '0.7'],
    [{ disabled: true, loading: true }, '验证中...', '0.5'],
    [{ disabled: true }, null, '0.5'],
  ])('%j ignores clicks', (props, text, opacity) => {
    const onClick = vi.fn();
    render(<OptionCard {...props} title="太空" onClick={onClick} />);
    const row = screen.getByRole('option');
    fireEvent.click(row);
    expect(onClick).not.toHaveBeenCalled();
    expect(row.style.opacity).toBe(opacity);
    if (text) expect(row.textContent).toContain(text);
    expect(row.textContent).not.toContain('✓ 已选择');
  });

  it('a selected row calls onClick again and marks itself', () => {
    const onClick = vi.fn();
    render(<OptionCard selected title="太空" badge="推荐" onClick={onClick} />);
    fireEvent.click(screen.getByRole('option'));
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('option').textContent).toContain('✓ 已选择');
  });
});
