import { describe, expect, it } from 'vitest';
import { fireEvent, render } from '@testing-library/react';
import { Card } from './Card';

describe('Card', () => {
  it('spaces title and subtitle and lets the caller style win', () => {
    const { container } = render(
      <Card title="标题" subtitle="副标题" style={{ padding: 4 }}>
        内容
      </Card>,
    );
    const box = container.firstElementChild as HTMLElement;
    expect(box.style.padding).toBe('4px');
    expect((box.querySelector('h3') as HTMLElement).style.marginBottom).toBe('4px');
    expect((box.querySelector('p') as HTMLElement).style.marginBottom).toBe('12px');
  });

  it('a selected hoverable card swaps its halo for the drop shadow under the pointer', () => {
    const { container } = render(<Card hoverable selected>x</Card>);
    const box = container.firstElementChild as HTMLElement;
    expect(box.style.boxShadow).toBe('0 0 0 2px var(--accent)');
    fireEvent.mouseEnter(box);
    expect(box.style.boxShadow).toBe('0 4px 12px rgba(0, 0, 0, 0.15)');
    expect(box.style.transform).toBe('translateY(-2px)');
    fireEvent.mouseLeave(box);
    expect(box.style.boxShadow).toBe('0 0 0 2px var(--accent)');
    expect(box.style.border).toBe('1px solid var(--accent)');
  });
});
