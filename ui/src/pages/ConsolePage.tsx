import type { ConsolePageProps } from './props';
// Placeholder until the page lands: the root can already mount it.
export function ConsolePage(_props: ConsolePageProps) {
  return <section class="page" data-page-placeholder="Console" />;
}
