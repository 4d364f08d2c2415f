import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { Alert } from './Alert';

describe('Alert', () => {
  it('stays drawn after its close button is clicked, until the caller removes it', () => {
    const onClose = vi.fn();
    render(
      <Alert type="error" closable onClose={onClose}>
        出错了
      </Alert>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'close' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.getByText('出错了')).toBeTruthy();
  });
});
