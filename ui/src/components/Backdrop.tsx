// The aura and the rising motes behind every screen. Their placement and timing
// live in the style sheet (one rule per mote), so nothing here is inline.
const MOTES = 8;

// `covered`: the opaque shell lies over the layer, so nothing of it can be
// seen; it stays in place, undrawn, its animations paused where they stood, and
// goes on from there when a sign-in or update screen shows it again.
export function Backdrop({ covered = false }: { covered?: boolean }) {
  return (
    <div class={covered ? 'backdrop-layer covered' : 'backdrop-layer'} aria-hidden="true">
      <div class="aura" />
      <div class="motes">
        {Array.from({ length: MOTES }, (_, i) => (
          <span key={i} class="mote" />
        ))}
      </div>
    </div>
  );
}
