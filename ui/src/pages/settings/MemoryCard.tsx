import type { TabProps } from './tab';
import { chosenMemoryMb, gb, SLIDER_MIN_MB, SLIDER_STEP_MB, sliderFillPercent } from './rules';

// The heap the game gets. Automatic (0) shows as the recommendation; moving the
// slider stores a number on every step of the drag.
export function MemoryCard({ settings, system, edit }: TabProps) {
  const chosen = chosenMemoryMb(settings, system);
  const fill = sliderFillPercent(chosen, system.maxMemoryMb);
  return (
    <div class="card card-pad">
      <div class="set-head">
        <div class="card-label">Ayrılan bellek</div>
        <span class="badge badge-ok memory-badge">
          {gb(chosen)} GB / {gb(system.totalMemoryMb)} GB
        </span>
      </div>
      <input
        type="range"
        class="memory-slider"
        aria-label="Ayrılan bellek"
        min={SLIDER_MIN_MB}
        max={system.maxMemoryMb}
        step={SLIDER_STEP_MB}
        value={chosen}
        style={{ '--fill': `${fill}%` }}
        onInput={(e) => edit({ memoryMb: Number(e.currentTarget.value) })}
      />
      <div class="memory-marks">
        <span>2 GB</span>
        <span>Öneri {gb(system.recommendedMemoryMb)} GB</span>
        <span>{gb(system.maxMemoryMb)} GB</span>
      </div>
      <div class="set-hint">
        Daha fazlası her zaman daha iyi değil — fazla bellek oyunu takılmalı hale getirebiliyor.
      </div>
    </div>
  );
}
