interface SectionHeadProps {
  kicker: string;
  title: string;
  line?: string;
}

export function SectionHead({ kicker, title, line }: SectionHeadProps) {
  return (
    <header class="sec-head">
      <div class="kicker">{kicker}</div>
      <h2 class="title">{title}</h2>
      {line && <p class="sub">{line}</p>}
    </header>
  );
}
