export interface ToggleSwitchProps {
  on: boolean;
  onToggle: () => void;
  // The name assistive technology reads for the switch.
  label: string;
}

export function ToggleSwitch({ on, onToggle, label }: ToggleSwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      class={on ? 'toggle on' : 'toggle'}
      onClick={onToggle}
    >
      <span class="toggle-knob" />
    </button>
  );
}
