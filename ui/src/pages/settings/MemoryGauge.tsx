import { GAUGE_CIRCUMFERENCE, GAUGE_RADIUS, gameMemoryText, gaugeFraction, gb } from './rules';

export interface MemoryGaugeProps {
  // Total, used and game memory in MB.
  toplam: number;
  kullanilan: number;
  oyun: number;
}

function Ring({ fraction, class: cls }: { fraction: number; class: string }) {
  const length = fraction * GAUGE_CIRCUMFERENCE;
  return (
    <circle
      class={cls}
      cx="60"
      cy="60"
      r={GAUGE_RADIUS}
      stroke-dasharray={`${length} ${GAUGE_CIRCUMFERENCE}`}
    />
  );
}

// The computer's memory in use with the game's share over it, both from the top
// and clockwise, and a key with the figures.
export function MemoryGauge({ toplam, kullanilan, oyun }: MemoryGaugeProps) {
  const playing = oyun > 0;
  return (
    <div class="card card-pad gauge-card">
      <div class="card-label">Bellek</div>
      <svg class="gauge" viewBox="0 0 120 120" width="172" height="172" aria-hidden="true">
        <circle class="gauge-bg" cx="60" cy="60" r={GAUGE_RADIUS} />
        <g transform="rotate(-90 60 60)">
          <Ring class="gauge-pc" fraction={gaugeFraction(kullanilan, toplam)} />
          <Ring class="gauge-game" fraction={gaugeFraction(oyun, toplam)} />
        </g>
        <text class="gauge-value" x="60" y="64" text-anchor="middle">
          {gameMemoryText(oyun)}
        </text>
        <text class="gauge-caption" x="60" y="80" text-anchor="middle">
          {playing ? 'oyun şu an' : 'oyun kapalı'}
        </text>
      </svg>
      <div class="gauge-key">
        <div class="gauge-key-row">
          <span class="gauge-swatch game" />
          <span>Oyun</span>
          <span class="gauge-key-value">{gameMemoryText(oyun)}</span>
        </div>
        <div class="gauge-key-row">
          <span class="gauge-swatch pc" />
          <span>Bilgisayar</span>
          <span class="gauge-key-value">
            {gb(kullanilan)} / {gb(toplam)} GB
          </span>
        </div>
      </div>
    </div>
  );
}
