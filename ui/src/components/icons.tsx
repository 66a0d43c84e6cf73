// The shell's line icons, drawn on a 24-unit grid in the current text colour.
import type { ComponentChildren } from 'preact';

// Every line icon of the page: a 24-unit grid, stroked, hidden from assistive
// technology (the control around it carries the name).
export function Line({
  size,
  strokeWidth = 1.8,
  children,
}: {
  size: number;
  strokeWidth?: number;
  children: ComponentChildren;
}) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width={strokeWidth}
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const HouseIcon = ({ size = 19 }) => (
  <Line size={size}>
    <path d="M3.5 11 12 4l8.5 7" />
    <path d="M6 9.5V20h4.5v-5.5h3V20H18V9.5" />
  </Line>
);

export const PersonIcon = ({ size = 19 }) => (
  <Line size={size}>
    <circle cx="12" cy="8" r="3.8" />
    <path d="M4.5 20.5c.8-4 3.8-6.2 7.5-6.2s6.7 2.2 7.5 6.2" />
  </Line>
);

export const CubeIcon = ({ size = 19 }) => (
  <Line size={size}>
    <path d="M12 3 20 7.5v9L12 21l-8-4.5v-9z" />
    <path d="M4 7.5 12 12l8-4.5M12 12v9" />
  </Line>
);

export const PictureIcon = ({ size = 19 }) => (
  <Line size={size}>
    <rect x="3" y="4.5" width="18" height="15" rx="2" />
    <circle cx="15.5" cy="9" r="1.7" />
    <path d="m3.5 17.5 5-5.5 4 4 2.5-2.5 5.5 5" />
  </Line>
);

export const TerminalIcon = ({ size = 19 }) => (
  <Line size={size}>
    <rect x="3" y="4.5" width="18" height="15" rx="2" />
    <path d="m7 10 3 2.5L7 15M12.5 15.5H17" />
  </Line>
);

export const GearIcon = ({ size = 19 }) => (
  <Line size={size}>
    <circle cx="12" cy="12" r="3" />
    <path d="M12 2.8v2.6M12 18.6v2.6M2.8 12h2.6M18.6 12h2.6M5.5 5.5l1.8 1.8M16.7 16.7l1.8 1.8M5.5 18.5l1.8-1.8M16.7 7.3l1.8-1.8" />
    <circle cx="12" cy="12" r="6.6" />
  </Line>
);

export const MinimizeIcon = () => (
  <Line size={14}>
    <path d="M6 12.5h12" />
  </Line>
);

export const CloseIcon = () => (
  <Line size={14}>
    <path d="m6.5 6.5 11 11M17.5 6.5l-11 11" />
  </Line>
);

// A chat bubble with two eyes: the community's chat server.
export const ChatIcon = ({ size = 16 }) => (
  <Line size={size}>
    <path d="M5 5.5h14a2 2 0 0 1 2 2v7.5a2 2 0 0 1-2 2h-7l-4.5 3.5V17H5a2 2 0 0 1-2-2V7.5a2 2 0 0 1 2-2z" />
    <circle cx="9" cy="11.2" r=".9" />
    <circle cx="15" cy="11.2" r=".9" />
  </Line>
);

// A camera outline: the community's photo account.
export const CameraIcon = ({ size = 16 }) => (
  <Line size={size}>
    <rect x="3.5" y="3.5" width="17" height="17" rx="5" />
    <circle cx="12" cy="12" r="4" />
    <circle cx="17" cy="7" r=".6" />
  </Line>
);
