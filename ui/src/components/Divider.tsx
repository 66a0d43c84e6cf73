// A gold rule with a diamond between two fading lines.
export function Divider() {
  return (
    <div class="divider" aria-hidden="true">
      <span class="divider-line" />
      <svg width="34" height="12" viewBox="0 0 34 12" fill="none" focusable="false">
        <path d="M1 6h9M24 6h9" stroke="currentColor" stroke-width="1.2" stroke-linecap="round" />
        <path d="M17 1.2 21.8 6 17 10.8 12.2 6z" stroke="currentColor" stroke-width="1.1" />
        <path class="divider-gem" d="M17 3.8 19.2 6 17 8.2 14.8 6z" />
      </svg>
      <span class="divider-line" />
    </div>
  );
}
