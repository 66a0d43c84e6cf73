// The section head at the top of the mods, gallery and console pages.
export function PageHead({ kicker, title, line }: { kicker: string; title: string; line: string }) {
  return (
    <header class="sec-head">
      <div class="kicker">{kicker}</div>
      <h1 class="title">{title}</h1>
      <div class="sub">{line}</div>
    </header>
  );
}
