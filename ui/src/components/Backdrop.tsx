// The aura and the rising motes behind every screen. Their placement and timing
// live in the style sheet (one rule per mote), so nothing here is inline.
const MOTES = 8;

export function Backdrop() {
  return (
    <div class="backdrop-layer" aria-hidden="true">
      <div class="aura" />
      <div class="motes">
        {Array.from({ length: MOTES }, (_, i) => (
          <span key={i} class="mote" />
        ))}
      </div>
    </div>
  );
}
