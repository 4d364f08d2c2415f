import { useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Backdrop, Panel } from './pickerStyles';

export interface PickerLayerProps {
  onClose: () => void;
  /** The panel's widest width in pixels (it is 90 % of the window below that). */
  maxWidth: number;
  /** 80 % of the viewport high, for panels whose body scrolls; otherwise as high as the content. */
  tall?: boolean;
  label: string;
  testId: string;
  children?: ReactNode;
}

/**
 * A panel over the whole window on a dimmed backdrop. A click on the backdrop itself asks to
 * close; a press that began inside the panel (a text selection dragged out of the search field,
 * say) does not, wherever the button is released.
 */
export function PickerLayer({ onClose, maxWidth, tall = false, label, testId, children }: PickerLayerProps) {
  const pressedInside = useRef(false);
  return createPortal(
    <Backdrop
      data-testid={`${testId}-backdrop`}
      onMouseDown={(e) => {
        pressedInside.current = e.target !== e.currentTarget;
      }}
      onClick={(e) => {
        const inside = pressedInside.current;
        pressedInside.current = false;
        if (e.target === e.currentTarget && !inside) onClose();
      }}
    >
      <Panel $maxWidth={maxWidth} $tall={tall} role="dialog" aria-modal="true" aria-label={label} data-testid={testId}>
        {children}
      </Panel>
    </Backdrop>,
    document.body,
  );
}
