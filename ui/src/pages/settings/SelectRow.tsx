import { SetLine } from './SetLine';
import { shownChoice, type Choice } from './rules';

export interface SelectRowProps {
  baslik: string;
  ipucu: string;
  value: string;
  options: readonly Choice[];
  onChange: (value: string) => void;
}

// A titled line with its select at the right. A value that is none of the
// choices shows the first one; nothing is chosen for it until the player does.
export function SelectRow({ baslik, ipucu, value, options, onChange }: SelectRowProps) {
  return (
    <SetLine title={baslik} hint={ipucu}>
      <select
        class="set-select"
        aria-label={baslik}
        value={shownChoice(value, options)}
        onChange={(e) => onChange(e.currentTarget.value)}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
    </SetLine>
  );
}
