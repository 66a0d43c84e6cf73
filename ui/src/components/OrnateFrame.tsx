// The gold frame of the sign-in and update screens: two lines inside the window
// edge and one corner ornament, mirrored into the other three corners.
const CORNERS = ['tl', 'tr', 'bl', 'br'] as const;

function CornerOrnament({ corner }: { corner: (typeof CORNERS)[number] }) {
  return (
    <svg
      class={`frame-corner frame-${corner}`}
      width="38"
      height="38"
      viewBox="0 0 38 38"
      fill="none"
      aria-hidden="true"
      focusable="false"
    >
      <g stroke="currentColor" stroke-linecap="round">
        <path d="M2 30V10a8 8 0 0 1 8-8h20" stroke-width="1.3" />
        <path d="M6 26V12a6 6 0 0 1 6-6h14" stroke-width=".9" />
        <path d="M2 30c0 3 2 5 4.5 4.2 1.8-.6 1.4-3-.3-3" stroke-width="1" />
        <path d="M30 2c3 0 5 2 4.2 4.5-.6 1.8-3 1.4-3-.3" stroke-width="1" />
      </g>
      <g fill="currentColor">
        <path d="M11 17c-2.2-1-3.2-3-2.8-5 2 .5 3.2 2.4 2.8 5z" />
        <path d="M17 11c-1-2.2-3-3.2-5-2.8.5 2 2.4 3.2 5 2.8z" />
        <path d="M6.5 20c-1.8-.4-3-1.8-3-3.4 1.7 0 3 1.4 3 3.4z" />
        <path d="M20 6.5c-.4-1.8-1.8-3-3.4-3 0 1.7 1.4 3 3.4 3z" />
        <path d="M13.5 9.5 17 13l-3.5 3.5L10 13z" />
      </g>
      <path class="frame-gem" d="M13.5 11.3 15.2 13l-1.7 1.7-1.7-1.7z" />
    </svg>
  );
}

export function OrnateFrame() {
  return (
    <div class="ornate-frame" aria-hidden="true">
      {CORNERS.map((corner) => (
        <CornerOrnament key={corner} corner={corner} />
      ))}
    </div>
  );
}
