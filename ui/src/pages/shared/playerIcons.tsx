// The home and profile pages' line icons, drawn for this launcher.

import { Line } from '../../components/icons';

interface IconProps {
  size?: number;
}

export function PlayIcon({ size = 22 }: IconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path
        d="M8 5.2v13.6a.8.8 0 0 0 1.2.7l10.6-6.8a.8.8 0 0 0 0-1.4L9.2 4.5A.8.8 0 0 0 8 5.2z"
        fill="currentColor"
      />
    </svg>
  );
}

// A gear with rays between its teeth, so it reads a little like a sun.
export function SunGearIcon({ size = 20 }: IconProps) {
  const rays = [0, 45, 90, 135, 180, 225, 270, 315];
  return (
    <Line size={size}>
      <circle cx="12" cy="12" r="3" />
      <circle cx="12" cy="12" r="6.2" />
      {rays.map((angle) => (
        <line key={angle} x1="12" y1="2.2" x2="12" y2="4.6" transform={`rotate(${angle} 12 12)`} />
      ))}
    </Line>
  );
}

export function ClockIcon({ size = 18 }: IconProps) {
  return (
    <Line size={size}>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 7.5V12l3 2" />
    </Line>
  );
}

export function CalendarIcon({ size = 18 }: IconProps) {
  return (
    <Line size={size}>
      <rect x="4" y="5.5" width="16" height="14.5" rx="2" />
      <path d="M4 10h16M8.5 3.5v4M15.5 3.5v4" />
      <path d="M8 14h2M14 14h2M8 17h2" />
    </Line>
  );
}

export function ListIcon({ size = 18 }: IconProps) {
  return (
    <Line size={size}>
      <path d="M9 6.5h11M9 12h11M9 17.5h11" />
      <circle cx="4.8" cy="6.5" r="1" />
      <circle cx="4.8" cy="12" r="1" />
      <circle cx="4.8" cy="17.5" r="1" />
    </Line>
  );
}
