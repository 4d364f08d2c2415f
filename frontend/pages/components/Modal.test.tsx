import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { Modal } from './Modal';
import { PortalModal } from './PortalModal';

describe('Modal', () => {
  it.each([
    [true, 1],
    [false, 0],
  ])('a click on the mask with maskClosable=%s closes %i times; a click in the card never', (maskClosable, closes) => {
    const onClose = vi.fn();
    const { container } = render(
      <Modal open onClose={onClose} title="标题" maskClosable={maskClosable}>
        <p>正文</p>
      </Modal>,
    );
    fireEvent.click(screen.getByText('正文'));
    fireEvent.click(container.querySelector('.modal-card')!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(container.querySelector('.modal-overlay')!);
    expect(onClose).toHaveBeenCalledTimes(closes);
  });

  it('draws nothing while closed, and no header without title and close button', () => {
    const { container, rerender } = render(<Modal open={false}>x</Modal>);
    expect(container.innerHTML).toBe('');
    rerender(
      <Modal open showClose={false} statusColor="#f00">
        x
      </Modal>,
    );
    expect(container.querySelector('.modal-header')).toBeNull();
    rerender(
      <Modal open showClose={false} title="t" width="80%" footer={<span>f</span>}>
        x
      </Modal>,
    );
    expect(container.querySelector('.modal-close')).toBeNull();
    expect(container.querySelector('.modal-title')!.textContent).toBe('t');
    expect((container.querySelector('.modal-card') as HTMLElement).style.width).toBe('80%');
    expect(container.querySelector('.modal-footer')!.textContent).toBe('f');
  });

  it('does nothing on Escape', () => {
    const onClose = vi.fn();
    render(<Modal open onClose={onClose} title="t" />);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('PortalModal', () => {
  function Host({ initialOverflow, onClose }: { initialOverflow: string; onClose: () => void }) {
    const [open, setOpen] = useState(false);
    return (
      <div>
        <button onClick={() => {
          document.body.style.overflow = initialOverflow;
          setOpen(true);
        }}>open</button>
        <button onClick={() => setOpen(false)}>shut</button>
        <PortalModal open={open} onClose={onClose} title="编辑" maskClosable={false}>
          <input aria-label="field" />
        </PortalModal>
      </div>
    );
  }

  it.each(['', 'scroll'])('closes on Escape despite maskClosable=false and restores overflow %j exactly', (initial) => {
    const onClose = vi.fn();
    const { container } = render(<Host initialOverflow={initial} onClose={onClose} />);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled(); // closed: no listener

    fireEvent.click(screen.getByText('open'));
    expect(document.body.style.overflow).toBe('hidden');
    // Drawn into the body, not inside its caller.
    expect(container.querySelector('.modal-card')).toBeNull();
    expect(document.body.querySelector('.modal-card')).not.toBeNull();

    fireEvent.keyDown(screen.getByLabelText('field'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledWith();

    fireEvent.click(screen.getByText('shut'));
    expect(document.body.style.overflow).toBe(initial);
    expect(document.body.querySelector('.modal-card')).toBeNull();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('restores the overflow when it goes away while open', () => {
    document.body.style.overflow = 'auto';
    const { unmount } = render(<PortalModal open onClose={() => {}} title="t" />);
    expect(document.body.style.overflow).toBe('hidden');
    unmount();
    expect(document.body.style.overflow).toBe('auto');
    document.body.style.overflow = '';
  });
});
