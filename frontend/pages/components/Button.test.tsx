import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Button } from './Button';

describe('Button', () => {
  it('fires on a click while enabled and never while disabled', async () => {
    const user = userEvent.setup();
    const onClick = vi.fn();
    const { rerender } = render(<Button onClick={onClick}>保存</Button>);
    await user.click(screen.getByRole('button', { name: '保存' }));
    expect(onClick).toHaveBeenCalledTimes(1);

    rerender(
      <Button onClick={onClick} disabled>
        保存
      </Button>,
    );
    const button = screen.getByRole('button', { name: '保存' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await user.click(button);
    button.click(); // even a click dispatched straight at the element
    expect(onClick).toHaveBeenCalledTimes(1);
  });

  it('is a plain button that never submits a form', () => {
    const onSubmit = vi.fn((e: Event) => e.preventDefault());
    render(
      <form onSubmit={(e) => onSubmit(e.nativeEvent)}>
        <Button>go</Button>
      </form>,
    );
    const button = screen.getByRole('button');
    expect(button.getAttribute('type')).toBe('button');
    button.click();
    expect(onSubmit).not.toHaveBeenCalled();
  });

  it.each([
    [{ variant: 'weird', size: 'huge' }, 'default', 'medium'],
    [{ variant: 'danger', size: 'small' }, 'danger', 'small'],
    [{}, 'default', 'medium'],
  ])('props %j draw as the %s variant at %s size', (props, variant, size) => {
    render(<Button {...props}>x</Button>);
    const b = screen.getByRole('button');
    expect(b.dataset.variant).toBe(variant);
    expect(b.dataset.size).toBe(size);
  });

  it('spans its box only when its style sets a width', () => {
    const { container, rerender } = render(<Button style={{ marginTop: 4 }}>x</Button>);
    expect(getComputedStyle(container.firstElementChild!).display).toBe('inline-block');
    rerender(<Button style={{ maxWidth: 200 }}>x</Button>);
    expect(getComputedStyle(container.firstElementChild!).display).toBe('block');
    expect((container.firstElementChild as HTMLElement).style.maxWidth).toBe('200px');
  });
});
