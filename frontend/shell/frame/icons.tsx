import type { ReactNode, SVGProps } from 'react';

type IconProps = { size?: number } & Omit<SVGProps<SVGSVGElement>, 'children'>;

/** A line icon on a 24-unit view box drawn in the current text colour. */
export function LineIcon({ size = 16, children, ...rest }: IconProps & { children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...rest}
    >
      {children}
    </svg>
  );
}

export const CloudIcon = (p: IconProps) => (
  <LineIcon {...p}>
    <path d="M7 18a5 5 0 0 1-.6-9.96A6 6 0 0 1 18 9a4.5 4.5 0 0 1-.5 9z" />
  </LineIcon>
);

export const RobotIcon = (p: IconProps) => (
  <LineIcon {...p}>
    <rect x="4" y="8" width="16" height="12" rx="2" />
    <path d="M12 8V4H9" />
    <path d="M2 14h2M20 14h2M9 13v2M15 13v2" />
  </LineIcon>
);

export const KeyboardIcon = (p: IconProps) => (
  <LineIcon {...p}>
    <rect x="2" y="5" width="20" height="14" rx="2" />
    <path d="M6 9h.01M10 9h.01M14 9h.01M18 9h.01M8 13h.01M12 13h.01M16 13h.01M7 16h10" />
  </LineIcon>
);

export const DatabaseIcon = (p: IconProps) => (
  <LineIcon {...p}>
    <ellipse cx="12" cy="5" rx="9" ry="3" />
    <path d="M3 5v14a9 3 0 0 0 18 0V5" />
    <path d="M3 12a9 3 0 0 0 18 0" />
  </LineIcon>
);

export const SparkleIcon = (p: IconProps) => (
  <LineIcon {...p}>
    <path d="M12 3c.6 4.6 4.4 8.4 9 9-4.6.6-8.4 4.4-9 9-.6-4.6-4.4-8.4-9-9 4.6-.6 8.4-4.4 9-9z" />
  </LineIcon>
);

export const PaletteIcon = (p: IconProps) => (
  <LineIcon {...p}>
    <path d="M12 2a10 10 0 0 0 0 20c1.1 0 2-.9 2-2 0-.5-.2-1-.5-1.3-.3-.4-.5-.8-.5-1.3 0-1.1.9-2 2-2h2.4c3 0 5.6-2.5 5.6-5.6C23 5.8 18.1 2 12 2z" />
    <circle cx="7.5" cy="10.5" r=".5" />
    <circle cx="10.5" cy="6.5" r=".5" />
    <circle cx="15.5" cy="6.5" r=".5" />
    <circle cx="18" cy="10.5" r=".5" />
  </LineIcon>
);

export const ChipIcon = (p: IconProps) => (
  <LineIcon {...p}>
    <rect x="6" y="6" width="12" height="12" rx="2" />
    <rect x="9.5" y="9.5" width="5" height="5" />
    <path d="M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4" />
  </LineIcon>
);

export const CrossIcon = (p: IconProps) => (
  <LineIcon size={14} {...p}>
    <path d="M18 6 6 18M6 6l12 12" />
  </LineIcon>
);

export const CheckIcon = (p: IconProps) => (
  <LineIcon size={14} {...p}>
    <path d="M20 6 9 17l-5-5" />
  </LineIcon>
);

export const WarningIcon = (p: IconProps) => (
  <LineIcon size={14} {...p}>
    <path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" />
    <path d="M12 9v4M12 17h.01" />
  </LineIcon>
);
