import type { QuickStatValue } from './hero';

export function QuickStat({ caption, value, second, ok }: QuickStatValue) {
  return (
    <div class="quick-stat">
      <div class="quick-caption">{caption}</div>
      <div class="quick-line">
        <span class={ok ? 'quick-value ok' : 'quick-value'}>{value}</span>
        <span class="quick-second">{second}</span>
      </div>
    </div>
  );
}
