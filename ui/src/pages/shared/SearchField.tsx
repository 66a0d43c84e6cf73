import { MagnifierIcon } from './icons';

// A toolbar search field: the magnifier, then a borderless input.
export function SearchField({
  placeholder,
  value,
  onInput,
}: {
  placeholder: string;
  value: string;
  onInput: (text: string) => void;
}) {
  return (
    <label class="search">
      <MagnifierIcon size={15} />
      <input
        type="search"
        placeholder={placeholder}
        aria-label={placeholder}
        spellcheck={false}
        value={value}
        onInput={(e) => onInput(e.currentTarget.value)}
      />
    </label>
  );
}
