import type { ComponentChildren } from 'preact';

export interface SetLineProps {
  title: ComponentChildren;
  hint: ComponentChildren;
  children: ComponentChildren;
}

// A card line: title and hint at the left, the control at the right.
export function SetLine({ title, hint, children }: SetLineProps) {
  return (
    <div class="set-line">
      <div class="set-text">
        <div class="set-title">{title}</div>
        <div class="set-hint">{hint}</div>
      </div>
      {children}
    </div>
  );
}
